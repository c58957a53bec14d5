/*
 * Draws the picture of a selected result row, hatches the part of it that is damaged, and writes
 * the caption below. TPreviewPane::ShowRow() takes a row and either hands its preview to
 * TPreviewPicture or shows a note in the same place. TPreviewPicture decodes the JPEG once, when
 * it is set, and works out its rectangles from the widget's size at each paint, so a resize needs
 * no extra state.
 */
#include "gui/preview_pane.h"

#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "gui/controls.h"

namespace velbrin::gui {

namespace {

// The HTML report's hatching: stripes at 135 degrees, 5 pixels of a strong and 5 of a light red
// (192, 57, 43 at 62 % and 28 %), a period of 14 pixels along a row.
QBrush HatchBrush() {
    // The tile is built on the first call and kept for later ones.
    static const QImage tile = [] {
        constexpr int kPeriod = 14;
        QImage image(kPeriod, kPeriod, QImage::Format_ARGB32_Premultiplied);
        const QColor strong(192, 57, 43, 158);
        const QColor light(192, 57, 43, 71);
        for (int y = 0; y < kPeriod; ++y) {
            for (int x = 0; x < kPeriod; ++x) {
                // Pixels with the same x + y share a colour, which makes the diagonal. Seven
                // pixels along a row are about 5 across the stripe (7 / 1.414). As the tile is
                // exactly one period wide and high, the stripes run on from tile to tile without a
                // seam.
                image.setPixelColor(x, y, (x + y) % kPeriod < kPeriod / 2 ? strong : light);
            }
        }
        return image;
    }();
    return QBrush(tile);
}

}  // namespace

TPreviewPicture::TPreviewPicture(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(64, 64);
}

// Keeps the rule that preview_ is set only together with a decoded image_: data that does not
// decode counts as no preview. PictureRect() and paintEvent() rely on this and test preview_
// alone.
void TPreviewPicture::SetPreview(std::shared_ptr<const Preview> preview) {
    preview_ = std::move(preview);
    image_ = QImage();
    if (preview_) {
        image_.loadFromData(preview_->jpeg.data(), static_cast<int>(preview_->jpeg.size()), "JPEG");
    }
    if (image_.isNull()) preview_.reset();
    update();
}

// The largest centred rectangle of the picture's proportions, enlarging small pictures too: a 128
// x 96 thumbnail in a 256 x 256 widget gives 256 x 192 at (0, 32).
QRect TPreviewPicture::PictureRect() const {
    if (!preview_) return {};
    const QSize fitted = image_.size().scaled(size(), Qt::KeepAspectRatio);
    return {QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted};
}

// Scales the intact height from thumbnail rows to widget rows. With 24 of 96 rows intact and a
// rectangle 192 high, 48 rows are shown as intact and 144 are hatched. The division rounds down,
// so a widget row that is only partly intact is hatched.
QRect TPreviewPicture::DamagedRect() const {
    const QRect rect = PictureRect();
    if (!preview_ || rect.isEmpty()) return {};
    const int thumbHeight = std::max(1, image_.height());
    const int intact = std::clamp(preview_->intactHeight, 0, thumbHeight);
    // The rows of the pane that show the intact rows of the thumbnail.
    const int shown = static_cast<int>(static_cast<int64_t>(intact) * rect.height() / thumbHeight);
    if (shown >= rect.height()) return {};
    // A picture stored bottom row first keeps its bottom rows: the damage is above them.
    if (preview_->intactFromBottom) {
        return {rect.left(), rect.top(), rect.width(), rect.height() - shown};
    }
    return {rect.left(), rect.top() + shown, rect.width(), rect.height() - shown};
}

void TPreviewPicture::paintEvent(QPaintEvent*) {
    if (!preview_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect rect = PictureRect();
    painter.drawImage(rect, image_);
    const QRect damaged = DamagedRect();
    if (!damaged.isEmpty()) {
        // Ties the stripes to the picture's corner instead of the widget's, so that they stay in
        // place on the picture when the pane's size moves it.
        painter.setBrushOrigin(rect.topLeft());
        painter.fillRect(damaged, HatchBrush());
    }
}

TPreviewPane::TPreviewPane(QWidget* parent)
    : QWidget(parent),
      picture_(new TPreviewPicture(this)),
      note_(new QLabel(this)),
      caption_(new QLabel(this)) {
    setObjectName(QStringLiteral("previewPane"));
    picture_->setObjectName(QStringLiteral("previewPicture"));
    caption_->setObjectName(QStringLiteral("previewCaption"));
    for (QLabel* label : {note_, caption_}) {
        // Names and reasons are the file's bytes: never markup.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    note_->setAlignment(Qt::AlignCenter);
    note_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    caption_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Room for the caption's four lines, however small the pane is made.
    caption_->setMinimumHeight(4 * caption_->fontMetrics().lineSpacing() + 2);
    auto* stack = new QStackedLayout;
    stack->addWidget(picture_);
    stack->addWidget(note_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    // The stack has to be the layout's first item, because ShowRow() fetches item 0 and casts it
    // to QStackedLayout.
    layout->addLayout(stack, 1);
    layout->addWidget(caption_);
    // Needs the finished layout, so it comes last.
    ShowRow(nullptr);
}

void TPreviewPane::ShowRow(const ResultRow* row, const QString& note) {
    auto* stack = static_cast<QStackedLayout*>(static_cast<QVBoxLayout*>(layout())->itemAt(0));
    if (row != nullptr && row->facts.preview) {
        picture_->SetPreview(row->facts.preview);
        stack->setCurrentWidget(picture_);
    } else {
        // Also gives up this widget's share of the preview shown before. The caller's note is used
        // only for a row without a picture; with no row, the fixed hint stands.
        picture_->SetPreview(nullptr);
        note_->setText(row == nullptr ? QStringLiteral("Select a file to see its picture.") : note);
        stack->setCurrentWidget(note_);
    }
    caption_->setText(row != nullptr ? PreviewCaption(*row) : QString());
}

// Gives one to four lines, the number the pane reserves room for. The error is left out for a good
// file, while the detail and the intact part appear whenever the verdict has them.
QString PreviewCaption(const ResultRow& row) {
    const FileVerdict& verdict = row.verdict;
    QStringList lines;
    lines << DisplayText(row.item.shown) + QStringLiteral(": ") + OutcomeText(OutcomeOf(verdict));
    if (!verdict.good) lines << DisplayText(verdict.error);
    if (!verdict.detail.empty()) lines << DisplayText(verdict.detail);
    if (verdict.intact) lines << DisplayText(IntactText(*verdict.intact));
    return lines.join(QLatin1Char('\n'));
}

}  // namespace velbrin::gui
