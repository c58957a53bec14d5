#include "gui/velbrin_main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QProgressDialog>
#include <QResizeEvent>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "check/format_registry.h"
#include "check/scan.h"
#include "gui/dialogs.h"
#include "jpeg/jpeg_complete.h"
#include "listing/mask.h"
#include "listing/window_commands.h"

namespace velbrin::gui {

namespace {

// The window is laid out for a client area of this size (an outer size of 316 x 511 with a
// 4-pixel frame and a 26-pixel caption); the anchors keep the distances to the edges it gives.
constexpr int kDesignedClientWidth = 308;
constexpr int kDesignedClientHeight = 477;
// The Results box starts at 184 and keeps at least three lines of text when the window is made
// smaller.
constexpr int kMinimumClientHeight = 184 + 3 * 13 + 10 + 5;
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

// The scan's two tests, run by a worker for one file: the load into that file's own holder and
// the window's completeness test. The holder of the last file that loaded becomes the Hidden
// picture holder's picture once the scan has ended.
class TfrmVelbrin::ScanChecker : public IFileChecker {
public:
    ScanChecker(TPicture& holder, const FormatSettings& formats) : holder_(holder) {
        holder_.SetFormats(formats);
    }
    void LoadPicture(const TestTarget& target) override { holder_.LoadFromFile(target); }
    bool WantsJpegTest(const TestTarget& target) override {
        return HolderWantsJpegTest(holder_, target);
    }
    bool IsJpegComplete(const TestTarget& target) override {
        return TfrmVelbrin::IsJpegComplete(target, &holder_);
    }

private:
    TPicture& holder_;
};

// While a scan runs the window takes no input, also before the progress dialog comes up: the
// user's clicks and keys on it are dropped, as a modal dialog would drop them, while painting,
// moving and resizing go on.
class TfrmVelbrin::InputBlock : public QObject {
public:
    explicit InputBlock(TfrmVelbrin& form) : form_(form) {
        form_.scanning_ = true;
        qApp->installEventFilter(this);
    }
    ~InputBlock() override {
        qApp->removeEventFilter(this);
        form_.scanning_ = false;
    }
    InputBlock(const InputBlock&) = delete;
    InputBlock& operator=(const InputBlock&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!IsInput(event->type())) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        return widget != nullptr && widget->window() == &form_;
    }

private:
    static bool IsInput(QEvent::Type type) {
        switch (type) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::MouseMove:
            case QEvent::Wheel:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::Shortcut:
            case QEvent::ContextMenu:
            case QEvent::TouchBegin:
            case QEvent::TouchUpdate:
            case QEvent::TouchEnd:
            case QEvent::TabletPress:
            case QEvent::TabletRelease:
            case QEvent::DragEnter:
            case QEvent::DragMove:
            case QEvent::Drop:
            case QEvent::InputMethod:
                return true;
            default:
                return false;
        }
    }

    TfrmVelbrin& form_;
};

namespace {

// The window's settings of one file's tests under `rules`, with the formats asked for.
FileTestSettings WindowTestSettings(const FormatSettings& formats, Rules rules) {
    FileTestSettings settings;
    settings.rules = rules;
    settings.formats = formats;
    return RulesApplied(settings);
}

}  // namespace

TfrmVelbrin::TfrmVelbrin(QWidget* parent, const FormatSettings& formats, Rules rules)
    : QWidget(parent), formats_(WindowTestSettings(formats, rules).formats), rules_(rules) {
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
    Image1->Picture().SetFormats(formats_);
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
    // The list starts with its own mask, which in the content mode adds the new formats' too;
    // nothing is read before the list is first shown.
    if (formats_.ByContent()) {
        FileListBox1->List().SetMask(ContentModeMask(FileList::kResourceMask, formats_.enabled));
    }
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
    editMask->SetBytes(formats_.ByContent() ? ContentModeMask(kMaskBoxDefault, formats_.enabled)
                                            : std::string(kMaskBoxDefault));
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

    // No control is cut off at the minimum size: narrower than designed, the buttons would be;
    // lower, the Results box keeps a few lines.
    setMinimumSize(kDesignedClientWidth, kMinimumClientHeight);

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

bool TfrmVelbrin::IsJpegComplete(const TestTarget& name, const TPicture* loaded) {
    // The load test has just read the file into the worker's own holder; its bytes are used again
    // when the file has not changed since.
    return velbrin::IsJpegComplete(name, {}, nullptr, loaded);
}

void TfrmVelbrin::closeEvent(QCloseEvent* event) {
    // The scan's workers and its dialog live inside the handler that runs it; the window goes
    // only once that has returned.
    if (scanning_) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TfrmVelbrin::btnDoWorkClick(QObject*) {
    MemoTextBox results(*memoBadResults);
    FlushAtEnd flush(results);
    MessageBoxSink messages(*this, results);
    const ScanCounts counts = RunScan(results);
    messages.Show(ScanSummaryText(counts.good, counts.failed, counts.tested));
}

ScanCounts TfrmVelbrin::RunScan(ITextBox& results) {
    // Declared in this order so that they go in the reverse one: the scan's workers are joined
    // first, and no queued call can reach a pump that has gone.
    std::function<void()> pump;
    QObject relay;  // lives on this thread: the workers' calls are queued to it
    QEventLoop loop;
    bool ended = false;
    InputBlock block(*this);

    ParallelScan::Settings settings;
    settings.workers = scanSetup_.workers;
    settings.makeChecker = scanSetup_.makeChecker;
    if (!settings.makeChecker && rules_ == Rules::kThorough) {
        settings.makeChecker = [tests = WindowTestSettings(formats_, rules_)](TPicture& holder) {
            return std::make_unique<RulesFileChecker>(holder, tests);
        };
    }
    if (!settings.makeChecker) {
        settings.makeChecker = [formats = formats_](TPicture& holder) {
            return std::make_unique<ScanChecker>(holder, formats);
        };
    }
    // The workers never touch a widget: they only ask this thread to take what is ready.
    settings.wake = [&relay, &pump] {
        QMetaObject::invokeMethod(
            &relay, [&pump] { pump(); }, Qt::QueuedConnection);
    };
    ParallelScan scan(FileListBox1->List(), xboxInOneLine->isChecked(), results, settings);

    // Modal to the window, and seen only when the scan lasts longer than about a second.
    QProgressDialog progress(this);
    progress.setWindowTitle(QGuiApplication::applicationDisplayName());
    progress.setWindowModality(Qt::WindowModal);
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    progress.setCancelButtonText(QStringLiteral("Cancel"));
    progress.setRange(0, std::max(scan.Total(), 1));
    progress.setMinimumDuration(kProgressDelayMs);
    progress.setObjectName(QStringLiteral("scanProgress"));
    const auto showProgress = [&] {
        const int finished = scan.Finished();
        // A long name is shortened in the middle, so the dialog keeps its size.
        const QString name =
            progress.fontMetrics().elidedText(DisplayText(scan.NextName()), Qt::ElideMiddle, 360);
        progress.setLabelText(
            QStringLiteral("%1 of %2 files\n%3").arg(finished).arg(scan.Total()).arg(name));
        if (finished > progress.value()) progress.setValue(finished);
    };

    bool pumping = false;
    bool again = false;
    pump = [&] {
        // The dialog's setValue handles events itself; a call that comes in meanwhile is
        // taken by the loop below rather than lost.
        if (pumping) {
            again = true;
            return;
        }
        pumping = true;
        do {
            again = false;
            ended = scan.Pump();
            if (!ended) showProgress();
        } while (again && !ended);
        pumping = false;
        if (ended) loop.quit();
    };
    // Cancel and Esc: no more files are handed out; those in flight still finish.
    const auto cancel = [&] {
        scan.Cancel();
        pump();
    };
    connect(&progress, &QProgressDialog::canceled, &relay, cancel);
    connect(&progress, &QDialog::rejected, &relay, cancel);

    showProgress();
    pump();
    if (!ended) loop.exec();
    progress.hide();
    scan.TakeLastPicture(Image1->Picture());
    return scan.Counts();
}

void TfrmVelbrin::FormCreate(QObject*) {
    editWorkingDir->SetBytes(FileListBox1->List().WorkingDirectory());
}

void TfrmVelbrin::btnChgDirClick(QObject*) {
    const std::optional<std::string> shown =
        ChangeDirectoryMask(FileListBox1->List(), editMask->Bytes(), editWorkingDir->Bytes());
    if (shown) editWorkingDir->SetBytes(*shown);
}

void TfrmVelbrin::btnALLClick(QObject*) { SelectEveryItem(FileListBox1->List(), true); }

void TfrmVelbrin::btnNoneClick(QObject*) { SelectEveryItem(FileListBox1->List(), false); }

void TfrmVelbrin::FileListBox1DblClick(QObject*) {
    const std::optional<std::string> answer =
        OpenCurrentItem(FileListBox1->List(), Image1->Picture());
    if (answer) Dialogs().ShowMessage(this, QString::fromUtf8(*answer));
}

}  // namespace velbrin::gui
