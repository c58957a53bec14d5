#include "velbrin_main.h"

#include <QApplication>
#include <QKeyEvent>
#include <QResizeEvent>
#include <algorithm>
#include <string>

#include "dialogs.h"
#include "jpeg_complete.h"
#include "scan.h"

namespace velbrin::gui {

namespace {

// The window is laid out for a client area of this size (an outer size of 316 x 511 with a
// 4-pixel frame and a 26-pixel caption); the anchors keep the distances to the edges it gives.
constexpr int kDesignedClientWidth = 308;
constexpr int kDesignedClientHeight = 477;
// The design's font: an 8-point face 11 pixels high, 13 pixels from line to line.
constexpr int kFontPixelSize = 11;

// The Message box as the scan's sink. The Results box reaches the screen before the summary.
class MessageBoxSink : public IMessageSink {
public:
    MessageBoxSink(QWidget& owner, MemoTextBox& results) : owner_(owner), results_(results) {}
    void Show(const std::string& text) override {
        results_.Flush();
        Dialogs().ShowMessage(&owner_, DisplayText(text));
    }

private:
    QWidget& owner_;
    MemoTextBox& results_;
};

// Whatever way the scan ends, what it wrote to the Results box is shown.
class FlushAtEnd {
public:
    explicit FlushAtEnd(MemoTextBox& results) : results_(results) {}
    ~FlushAtEnd() { results_.Flush(); }
    FlushAtEnd(const FlushAtEnd&) = delete;
    FlushAtEnd& operator=(const FlushAtEnd&) = delete;

private:
    MemoTextBox& results_;
};

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption) {
    auto* button = new QPushButton(QString::fromLatin1(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    // A push button with the focus takes Enter itself, as in a dialog.
    button->setAutoDefault(true);
    return button;
}

}  // namespace

// The scan's two tests, run by the window: the load into the Hidden picture holder and the
// window's own completeness test.
class TfrmVelbrin::ScanChecker : public IFileChecker {
public:
    explicit ScanChecker(TfrmVelbrin& form) : form_(form) {}
    void LoadPicture(const TestTarget& target) override {
        form_.Image1->Picture().LoadFromFile(target);
    }
    bool IsJpegComplete(const TestTarget& target) override { return form_.IsJpegComplete(target); }

private:
    TfrmVelbrin& form_;
};

TfrmVelbrin::TfrmVelbrin(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("frmVelbrin"));
    setWindowTitle(QStringLiteral("Velbrin"));
    QFont font = QApplication::font();
    font.setPixelSize(kFontPixelSize);
    font.setBold(false);
    font.setItalic(false);
    setFont(font);
    resize(kDesignedClientWidth, kDesignedClientHeight);

    // Created in the design's order, which is also the order they are stacked in.
    Image1 = new TImage(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Place(Image1, {160, 152, 0, 0}, kLeft | kTop);

    Label1 = new QLabel(QStringLiteral("Bad Files:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    // The label is as wide as its caption, at least as wide as designed.
    Place(Label1, {152, 168, std::max(46, Label1->sizeHint().width()), 13}, kLeft | kTop);

    btnDoWork = MakeButton(this, "btnDoWork", "Detect Bad Images....");
    Place(btnDoWork, {152, 113, 147, 25}, kLeft | kTop);

    FileListBox1 = new TFileListBox(this);
    FileListBox1->setObjectName(QStringLiteral("FileListBox1"));
    // Aligned to the left edge: the full client height, width 145.
    Place(FileListBox1, {0, 0, 145, kDesignedClientHeight}, kLeft | kTop | kBottom);

    editWorkingDir = new TEdit(this);
    editWorkingDir->setObjectName(QStringLiteral("editWorkingDir"));
    Place(editWorkingDir, {152, 8, 147, 21}, kLeft | kTop | kRight);

    btnChgDir = MakeButton(this, "btnChgDir", "Change Directory/Mask");
    btnChgDir->setDefault(true);
    Place(btnChgDir, {152, 56, 147, 25}, kLeft | kTop);

    editMask = new TEdit(this);
    editMask->setObjectName(QStringLiteral("editMask"));
    editMask->SetBytes(kMaskBoxDefault);
    Place(editMask, {152, 32, 146, 21}, kLeft | kTop | kRight);

    memoBadResults = new TMemo(this);
    memoBadResults->setObjectName(QStringLiteral("memoBadResults"));
    Place(memoBadResults, {152, 184, 151, 288}, kLeft | kTop | kRight | kBottom);

    btnALL = MakeButton(this, "btnALL", "All");
    Place(btnALL, {152, 88, 75, 25}, kLeft | kTop);

    btnNone = MakeButton(this, "btnNone", "None");
    Place(btnNone, {224, 88, 75, 25}, kLeft | kTop);

    xboxInOneLine = new QCheckBox(QStringLiteral("List bad files as one line"), this);
    xboxInOneLine->setObjectName(QStringLiteral("xboxInOneLine"));
    // The caption is never cut off, whatever the width of the system's font.
    Place(xboxInOneLine, {154, 144, std::max(148, xboxInOneLine->sizeHint().width()), 17},
          kLeft | kTop);

    QWidget::setTabOrder(btnDoWork, FileListBox1);
    QWidget::setTabOrder(FileListBox1, editWorkingDir);
    QWidget::setTabOrder(editWorkingDir, btnChgDir);
    QWidget::setTabOrder(btnChgDir, editMask);
    QWidget::setTabOrder(editMask, memoBadResults);
    QWidget::setTabOrder(memoBadResults, btnALL);
    QWidget::setTabOrder(btnALL, btnNone);
    QWidget::setTabOrder(btnNone, xboxInOneLine);
    // The first control in tab order has the focus when the window first becomes active.
    btnDoWork->setFocus(Qt::OtherFocusReason);

    // As on the platform this window was designed for, a push button with the focus shows as the
    // default button; once the focus is elsewhere, "Change Directory/Mask" is the default again.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now == nullptr || now->window() != this) return;
        auto* focused = qobject_cast<QPushButton*>(now);
        for (QPushButton* button : {btnDoWork, btnChgDir, btnALL, btnNone}) {
            button->setDefault(focused != nullptr ? button == focused : button == btnChgDir);
        }
    });

    connect(btnDoWork, &QPushButton::clicked, this,
            [this] { Handle(&TfrmVelbrin::btnDoWorkClick, btnDoWork); });
    connect(btnChgDir, &QPushButton::clicked, this,
            [this] { Handle(&TfrmVelbrin::btnChgDirClick, btnChgDir); });
    connect(btnALL, &QPushButton::clicked, this,
            [this] { Handle(&TfrmVelbrin::btnALLClick, btnALL); });
    connect(btnNone, &QPushButton::clicked, this,
            [this] { Handle(&TfrmVelbrin::btnNoneClick, btnNone); });
    connect(FileListBox1, &TFileListBox::DblClick, this,
            [this] { Handle(&TfrmVelbrin::FileListBox1DblClick, FileListBox1); });

    // The window and all its controls are complete.
    Handle(&TfrmVelbrin::FormCreate, this);
}

void TfrmVelbrin::Place(QWidget* control, QRect designed, int anchors) {
    control->setGeometry(designed);
    placements_.push_back({control, designed, anchors});
}

void TfrmVelbrin::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int dx = width() - kDesignedClientWidth;
    const int dy = height() - kDesignedClientHeight;
    for (const Placement& p : placements_) {
        QRect r = p.designed;
        if (p.anchors & kRight) {
            if (p.anchors & kLeft) {
                r.setWidth(std::max(0, r.width() + dx));
            } else {
                r.moveLeft(r.left() + dx);
            }
        }
        if (p.anchors & kBottom) {
            if (p.anchors & kTop) {
                r.setHeight(std::max(0, r.height() + dy));
            } else {
                r.moveTop(r.top() + dy);
            }
        }
        p.control->setGeometry(r);
    }
}

void TfrmVelbrin::keyPressEvent(QKeyEvent* event) {
    // Enter that the focused control leaves alone (the edit boxes, the File list, the check
    // box) presses the default button. Push buttons and the Results box take Enter themselves.
    const bool enter = (event->key() == Qt::Key_Return && event->modifiers() == Qt::NoModifier) ||
                       (event->key() == Qt::Key_Enter &&
                        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier);
    if (enter && btnChgDir->isVisible() && btnChgDir->isEnabled()) {
        btnChgDir->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TfrmVelbrin::Handle(void (TfrmVelbrin::*handler)(QObject*), QObject* sender) {
    RunEventHandler(this, [&] { (this->*handler)(sender); });
    // The list's view shows at once what the handler did to its selection.
    FileListBox1->SyncSelectionFromModel();
}

bool TfrmVelbrin::IsJpegComplete(const TestTarget& name) { return velbrin::IsJpegComplete(name); }

void TfrmVelbrin::btnDoWorkClick(QObject*) {
    MemoTextBox results(*memoBadResults);
    FlushAtEnd flush(results);
    MessageBoxSink messages(*this, results);
    ScanChecker checker(*this);
    BadImageScan(FileListBox1->List(), xboxInOneLine->isChecked(), results, messages, checker);
}

void TfrmVelbrin::FormCreate(QObject*) {
    editWorkingDir->SetBytes(FileListBox1->List().WorkingDirectory());
}

void TfrmVelbrin::btnChgDirClick(QObject*) {
    FileList& list = FileListBox1->List();
    list.SetMask(editMask->Bytes());
    const std::string typed = editWorkingDir->Bytes();
    if (typed.empty()) {
        editWorkingDir->SetBytes(list.WorkingDirectory());
        return;
    }
    // The directory box keeps the text that was applied, relative or not.
    ApplyPath(list, typed);
}

void TfrmVelbrin::btnALLClick(QObject*) {
    FileList& list = FileListBox1->List();
    const int count = list.Count();
    for (int i = 0; i < count; ++i) list.SetSelected(i, true);
}

void TfrmVelbrin::btnNoneClick(QObject*) {
    FileList& list = FileListBox1->List();
    const int count = list.Count();
    for (int i = 0; i < count; ++i) list.SetSelected(i, false);
}

void TfrmVelbrin::FileListBox1DblClick(QObject*) {
    FileList& list = FileListBox1->List();
    const int current = list.CurrentItem();
    if (current == -1) return;
    try {
        // The name as listed, letter case untouched; the completeness test is not run here.
        const std::string name = list.Item(current);
        Image1->Picture().LoadFromFile(TestTarget(name));
        Dialogs().ShowMessage(this, QStringLiteral("This image appears to be good"));
    } catch (...) {
        Dialogs().ShowMessage(this, QStringLiteral("This image could not be loaded."));
    }
}

}  // namespace velbrin::gui
