#include "gui/velbrin_main.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QProgressDialog>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "check/format_registry.h"
#include "check/scan.h"
#include "gui/dialogs.h"
#include "jpeg/jpeg_complete.h"
#include "listing/mask.h"
#include "listing/window_commands.h"
#include "names/display_name.h"
#include "scan/html_report.h"
#include "scan/report_writers.h"
#include "scan/scan_cache.h"
#include "scan/scan_plan.h"

namespace velbrin::gui {

namespace {

// The design's font: an 8-point face 11 pixels high, 13 pixels from line to line; its buttons are
// 25 pixels high and its File list 145 pixels wide.
constexpr int kFontPixelSize = 11;
constexpr int kLineHeight = 13;
constexpr int kButtonHeight = 25;
constexpr int kDesignedListWidth = 145;
// The window opens at a size that shows the File list, the controls and the results side by
// side on any screen of today; the splitter gives the File list this much of it at first.
constexpr int kStartWidth = 1280;
constexpr int kStartHeight = 760;
constexpr int kStartListWidth = 220;

// A list of the files a scan tests, as the scan reads its list: every one, none selected.
class ItemList : public IScanList {
public:
    explicit ItemList(const std::vector<scan::ScanItem>& items) : items_(items) {}
    int Count() const override { return static_cast<int>(items_.size()); }
    std::string Item(int index) const override { return items_[static_cast<size_t>(index)].shown; }
    bool Selected(int) const override { return false; }
    int SelectedCount() const override { return 0; }

private:
    const std::vector<scan::ScanItem>& items_;
};

// "23 files were not tested", "1 file was not tested".
std::string FilesNotTested(size_t count) {
    return std::to_string(count) + (count == 1 ? " file was" : " files were") + " not tested";
}

// The Message box as the scan's sink. The Results box reaches the screen before the summary.
class MessageBoxSink : public IMessageSink {
public:
    MessageBoxSink(QWidget& owner, MemoTextBox& results) : owner_(owner), results_(results) {}
    void Show(const std::string& text) override { Show(std::vector<std::string>{text}); }
    // Each text on a line of its own.
    void Show(const std::vector<std::string>& lines) {
        results_.Flush();
        QStringList shown;
        for (const std::string& line : lines) shown << DisplayText(line);
        Dialogs().ShowMessage(&owner_, shown.join(QLatin1Char('\n')));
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

// Centres a dialog on the window each time it is shown.
class CentreOnShow : public QObject {
public:
    CentreOnShow(QWidget& dialog, QWidget& window) : dialog_(dialog), window_(window) {
        dialog_.installEventFilter(this);
    }
    ~CentreOnShow() override { dialog_.removeEventFilter(this); }
    CentreOnShow(const CentreOnShow&) = delete;
    CentreOnShow& operator=(const CentreOnShow&) = delete;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            QRect frame = dialog_.frameGeometry();
            frame.moveCenter(window_.frameGeometry().center());
            dialog_.move(frame.topLeft());
        }
        return false;
    }

private:
    QWidget& dialog_;
    QWidget& window_;
};

// What the double-click says in thorough mode: whether the picture is good and, when it is not,
// what was found, one thing to a line.
QString DoubleClickAnswer(const FileVerdict& verdict) {
    if (verdict.good) return QString::fromLatin1(kImageLooksGood);
    QStringList lines;
    switch (OutcomeOf(verdict)) {
        case Outcome::kGood:
        case Outcome::kDamaged:
            lines << QStringLiteral("This image is damaged.");
            break;
        case Outcome::kSuspicious:
            lines << QStringLiteral("This image may be damaged.");
            break;
        case Outcome::kNotChecked:
            lines << QStringLiteral("This kind of file is not checked.");
            break;
        case Outcome::kUnreadable:
            lines << QStringLiteral("This file could not be read.");
            break;
    }
    lines << DisplayText(verdict.error);
    if (!verdict.detail.empty()) lines << DisplayText(verdict.detail);
    if (verdict.intact) lines << DisplayText(IntactText(*verdict.intact));
    return lines.join(QLatin1Char('\n'));
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption) {
    auto* button = new QPushButton(QString::fromUtf8(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    // A push button with the focus takes Enter itself, as in a dialog.
    button->setAutoDefault(true);
    return button;
}

}  // namespace

// The scan's two tests, run by a worker for one file: the load into that file's own holder and
// the window's completeness test, saying what decided a failure. The holder of the last file that
// loaded becomes the Hidden picture holder's picture once the scan has ended.
class TfrmVelbrin::ScanChecker : public CoreFileChecker {
public:
    ScanChecker(TPicture& holder, const FormatSettings& formats)
        : CoreFileChecker(holder), holder_(holder) {
        holder.SetFormats(formats);
    }
    // Always right after the load into the holder of this file alone: that read serves both.
    bool IsJpegComplete(const TestTarget& target) override {
        return velbrin::IsJpegCompleteAfterLoad(target, holder_);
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

TfrmVelbrin::TfrmVelbrin(QWidget* parent, const FormatSettings& formats, const WindowStart& start)
    : QWidget(parent), formats_(formats), cacheRequest_(start.cache) {
    setObjectName(QStringLiteral("frmVelbrin"));
    setWindowTitle(QStringLiteral("Velbrin"));
    QFont font = QApplication::font();
    font.setPixelSize(kFontPixelSize);
    font.setBold(false);
    font.setItalic(false);
    setFont(font);
    // At most two previews are made at once, beside the scan's workers.
    previews_.setMaxThreadCount(2);

    // Created in the design's order, which is also the order they are stacked in.
    Image1 = new TImage(this);
    Image1->Picture().SetFormats(formats_);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(160, 152, 0, 0);

    splitMain = new QSplitter(Qt::Horizontal, this);
    splitMain->setObjectName(QStringLiteral("splitMain"));
    splitMain->setChildrenCollapsible(false);
    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("controlColumn"));

    Label1 = new QLabel(QStringLiteral("Bad Files:"), column);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFixedHeight(kLineHeight);

    btnDoWork = MakeButton(column, "btnDoWork", "Detect Bad Images....");

    FileListBox1 = new TFileListBox(nullptr);
    FileListBox1->setObjectName(QStringLiteral("FileListBox1"));

    editWorkingDir = new TEdit(column);
    editWorkingDir->setObjectName(QStringLiteral("editWorkingDir"));

    btnChgDir = MakeButton(column, "btnChgDir", "Change Directory/Mask");
    btnChgDir->setDefault(true);

    editMask = new TEdit(column);
    editMask->setObjectName(QStringLiteral("editMask"));

    memoBadResults = new TMemo(column);
    memoBadResults->setObjectName(QStringLiteral("memoBadResults"));

    btnALL = MakeButton(column, "btnALL", "All");
    btnNone = MakeButton(column, "btnNone", "None");

    xboxInOneLine = new QCheckBox(QStringLiteral("List bad files as one line"), column);
    xboxInOneLine->setObjectName(QStringLiteral("xboxInOneLine"));

    lblWorkingDir = new QLabel(QStringLiteral("Directory:"), column);
    lblWorkingDir->setObjectName(QStringLiteral("lblWorkingDir"));
    lblWorkingDir->setBuddy(editWorkingDir);
    lblMask = new QLabel(QStringLiteral("Mask:"), column);
    lblMask->setObjectName(QStringLiteral("lblMask"));
    lblMask->setBuddy(editMask);
    btnBrowse = MakeButton(column, "btnBrowse", "Browse\u2026");
    xboxThorough = new QCheckBox(QStringLiteral("Thorough check"), column);
    xboxThorough->setObjectName(QStringLiteral("xboxThorough"));
    xboxThorough->setChecked(start.thorough);
    xboxSubfolders = new QCheckBox(QStringLiteral("Include subfolders"), column);
    xboxSubfolders->setObjectName(QStringLiteral("xboxSubfolders"));
    xboxSubfolders->setChecked(start.subfolders);
    btnSaveReport = MakeButton(column, "btnSaveReport", "Save Report\u2026");
    btnSaveReport->setEnabled(false);

    // The column of controls: the boxes with their labels, the buttons, the switches, then the
    // Results box, which takes the height that is left.
    auto* grid = new QGridLayout(column);
    grid->setContentsMargins(6, 8, 6, 6);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(4);
    grid->addWidget(lblWorkingDir, 0, 0);
    grid->addWidget(editWorkingDir, 0, 1);
    grid->addWidget(btnBrowse, 0, 2);
    grid->addWidget(lblMask, 1, 0);
    grid->addWidget(editMask, 1, 1, 1, 2);
    grid->addWidget(btnChgDir, 2, 0, 1, 3);
    auto* allNone = new QHBoxLayout;
    allNone->setSpacing(4);
    allNone->addWidget(btnALL);
    allNone->addWidget(btnNone);
    grid->addLayout(allNone, 3, 0, 1, 3);
    grid->addWidget(btnDoWork, 4, 0, 1, 3);
    // The check boxes are as wide as their captions: a click beside one is no click on it.
    grid->addWidget(xboxInOneLine, 5, 0, 1, 3, Qt::AlignLeft);
    grid->addWidget(xboxThorough, 6, 0, 1, 3, Qt::AlignLeft);
    grid->addWidget(xboxSubfolders, 7, 0, 1, 3, Qt::AlignLeft);
    grid->addWidget(Label1, 8, 0, 1, 3);
    grid->addWidget(memoBadResults, 9, 0, 1, 3);
    grid->addWidget(btnSaveReport, 10, 0, 1, 3);
    grid->setRowStretch(9, 1);
    grid->setColumnStretch(1, 1);
    for (QPushButton* button : {btnDoWork, btnChgDir, btnALL, btnNone, btnBrowse, btnSaveReport}) {
        button->setFixedHeight(kButtonHeight);
    }

    // The results: the table over the preview pane.
    splitResults = new QSplitter(Qt::Vertical);
    splitResults->setObjectName(QStringLiteral("splitResults"));
    splitResults->setChildrenCollapsible(false);
    auto* tablePane = new QWidget;
    xboxFailuresOnly = new QCheckBox(QStringLiteral("Show failures only"), tablePane);
    xboxFailuresOnly->setObjectName(QStringLiteral("xboxFailuresOnly"));
    tblResults = new TResultsTable(tablePane);
    tblResults->setObjectName(QStringLiteral("tblResults"));
    auto* tableLayout = new QVBoxLayout(tablePane);
    tableLayout->setContentsMargins(0, 6, 0, 0);
    tableLayout->setSpacing(4);
    tableLayout->addWidget(xboxFailuresOnly, 0, Qt::AlignLeft);
    tableLayout->addWidget(tblResults, 1);
    pnlPreview = new TPreviewPane(nullptr);
    splitResults->addWidget(tablePane);
    splitResults->addWidget(pnlPreview);
    splitResults->setStretchFactor(0, 3);
    splitResults->setStretchFactor(1, 2);

    // At the window's minimum size the boxes still show a dozen characters, and the table and
    // the preview a few columns and the whole of the caption.
    const int em = fontMetrics().horizontalAdvance(QLatin1Char('M'));
    editWorkingDir->setMinimumWidth(12 * em);
    editMask->setMinimumWidth(12 * em);
    splitResults->setMinimumWidth(36 * em);
    splitMain->addWidget(FileListBox1);
    splitMain->addWidget(column);
    splitMain->addWidget(splitResults);
    // The File list and the results grow with the window; the column keeps its width.
    splitMain->setStretchFactor(0, 1);
    splitMain->setStretchFactor(1, 0);
    splitMain->setStretchFactor(2, 3);
    FileListBox1->setMinimumWidth(kDesignedListWidth);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitMain);

    // The list starts with its own mask, which in the content mode adds the new formats' too;
    // nothing is read before the list is first shown.
    if (start.thorough || formats_.ByContent()) {
        FileListBox1->List().SetMask(ResourceMask(start.thorough));
    }
    editMask->SetBytes(DefaultMask(start.thorough));

    setMinimumSize(minimumSizeHint());
    // On a smaller screen, nine tenths of it.
    QSize opening(kStartWidth, kStartHeight);
    if (const QScreen* shown = screen()) {
        opening = opening.boundedTo(shown->availableSize() * 9 / 10).expandedTo(minimumSize());
    }
    resize(opening);
    const int columnWidth = column->sizeHint().width();
    splitMain->setSizes({kStartListWidth, columnWidth,
                         std::max(0, opening.width() - kStartListWidth - columnWidth)});
    // The table and the preview share the height half and half.
    splitResults->setSizes({opening.height() / 2, opening.height() / 2});

    QWidget::setTabOrder(btnDoWork, FileListBox1);
    QWidget::setTabOrder(FileListBox1, editWorkingDir);
    QWidget::setTabOrder(editWorkingDir, btnChgDir);
    QWidget::setTabOrder(btnChgDir, editMask);
    QWidget::setTabOrder(editMask, memoBadResults);
    QWidget::setTabOrder(memoBadResults, btnALL);
    QWidget::setTabOrder(btnALL, btnNone);
    QWidget::setTabOrder(btnNone, xboxInOneLine);
    // The new controls follow the design's, in the order they are seen.
    QWidget::setTabOrder(xboxInOneLine, btnBrowse);
    QWidget::setTabOrder(btnBrowse, xboxThorough);
    QWidget::setTabOrder(xboxThorough, xboxSubfolders);
    QWidget::setTabOrder(xboxSubfolders, btnSaveReport);
    QWidget::setTabOrder(btnSaveReport, xboxFailuresOnly);
    QWidget::setTabOrder(xboxFailuresOnly, tblResults);
    // The first control in tab order has the focus when the window first becomes active.
    btnDoWork->setFocus(Qt::OtherFocusReason);

    // As on the platform this window was designed for, a push button with the focus shows as the
    // default button; once the focus is elsewhere, "Change Directory/Mask" is the default again.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now == nullptr || now->window() != this) return;
        auto* focused = qobject_cast<QPushButton*>(now);
        for (QPushButton* button :
             {btnDoWork, btnChgDir, btnALL, btnNone, btnBrowse, btnSaveReport}) {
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
    connect(btnBrowse, &QPushButton::clicked, this,
            [this] { Handle(&TfrmVelbrin::btnBrowseClick, btnBrowse); });
    connect(btnSaveReport, &QPushButton::clicked, this,
            [this] { Handle(&TfrmVelbrin::btnSaveReportClick, btnSaveReport); });
    connect(xboxThorough, &QCheckBox::clicked, this,
            [this] { Handle(&TfrmVelbrin::xboxThoroughClick, xboxThorough); });
    auto* save = new QShortcut(QKeySequence::Save, this);
    connect(save, &QShortcut::activated, this, [this] {
        if (btnSaveReport->isEnabled()) btnSaveReport->click();
    });
    connect(xboxFailuresOnly, &QCheckBox::toggled, this,
            [this](bool on) { tblResults->Filter().SetFailuresOnly(on); });
    connect(tblResults, &TResultsTable::CurrentRowChanged, this, [this] { ShowCurrentRow(); });
    connect(tblResults, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { ShowRowMenu(at); });

    // The window and all its controls are complete.
    Handle(&TfrmVelbrin::FormCreate, this);
}

TfrmVelbrin::~TfrmVelbrin() {
    // The previews being made post to this window: they end first.
    previews_.clear();
    previews_.waitForDone();
}

std::string TfrmVelbrin::DefaultMask(bool thorough) const {
    if (thorough) return ContentModeMask(kMaskBoxDefault, AllContentFormats());
    return formats_.ByContent() ? ContentModeMask(kMaskBoxDefault, formats_.enabled)
                                : std::string(kMaskBoxDefault);
}

std::string TfrmVelbrin::ResourceMask(bool thorough) const {
    if (thorough) return ContentModeMask(FileList::kResourceMask, AllContentFormats());
    return formats_.ByContent() ? ContentModeMask(FileList::kResourceMask, formats_.enabled)
                                : std::string(FileList::kResourceMask);
}

FileTestSettings TfrmVelbrin::TestSettingsNow() const {
    FileTestSettings settings;
    settings.formats = formats_;
    if (xboxThorough->isChecked()) settings.rules = Rules::kThorough;
    return settings;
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
    const ScanEnd end = RunScan(results);
    const ScanCounts& counts = end.counts;
    std::vector<std::string> lines{ScanSummaryText(counts.good, counts.failed, counts.tested)};
    lines.insert(lines.end(), end.notes.begin(), end.notes.end());
    messages.Show(lines);
}

std::vector<scan::ScanItem> TfrmVelbrin::ScanItems(std::vector<std::string>* unreadable) {
    const FileList& list = FileListBox1->List();
    const std::string& directory = list.WorkingDirectory();
    const std::string prefix = directory + (directory.ends_with('/') ? "" : "/");
    std::vector<scan::ScanItem> items;
    // The list, its selection and the one-line option stay as they are until the summary, so
    // they are read once, here.
    const int count = list.Count();
    const bool all = list.SelectedCount() == 0;
    if (all && xboxSubfolders->isChecked()) {
        // A large tree takes a while to list: on a thread of its own, while this one goes on
        // painting the window, which takes no input meanwhile.
        const InputBlock block(*this);
        const std::string mask = list.Mask();
        scan::ScanPlan plan;
        std::exception_ptr failed;
        QObject relay;
        QEventLoop loop;
        std::thread lister([&] {
            try {
                plan = scan::ListDirectoryPlan(directory, mask, true);
            } catch (...) {
                failed = std::current_exception();
            }
            QMetaObject::invokeMethod(
                &relay, [&loop] { loop.quit(); }, Qt::QueuedConnection);
        });
        loop.exec();
        lister.join();
        if (failed) std::rethrow_exception(failed);
        *unreadable = std::move(plan.unreadable);
        return std::move(plan.items);
    }
    for (int i = 0; i < count; ++i) {
        if (!all && !list.Selected(i)) continue;
        const std::string name = list.Item(i);
        items.push_back({name, name, prefix + name});
    }
    return items;
}

TfrmVelbrin::ScanEnd TfrmVelbrin::RunScan(ITextBox& results) {
    // What the workers use, held by each test: the files, their tests, the cache and what they
    // find out about each file beside its verdict (each index written by the one worker that
    // tests it, read here once the pool has handed its verdict over).
    struct Job {
        std::vector<scan::ScanItem> items;
        std::unique_ptr<scan::ScanCache> cache;
        std::vector<FileFacts> facts;
        std::atomic<size_t> previews{0};
    };
    const auto job = std::make_shared<Job>();
    std::vector<std::string> unreadable;
    job->items = ScanItems(&unreadable);
    job->facts.resize(job->items.size());
    const FileTestSettings tests = TestSettingsNow();
    const std::string directory = FileListBox1->List().WorkingDirectory();
    job->cache =
        std::make_unique<scan::ScanCache>(cacheRequest_, tests, scan::CacheFileFor(cacheRequest_));
    job->cache->SetDirectory(directory);
    job->cache->Open();
    ++scanNumber_;
    tblResults->Model().Clear();
    pnlPreview->ShowRow(nullptr);
    const ItemList list(job->items);

    // Declared in this order so that they go in the reverse one: the scan's workers are joined
    // first, and no queued call can reach a pump that has gone.
    std::vector<ResultRow> rows;
    std::function<void()> pump;
    QObject relay;  // lives on this thread: the workers' calls are queued to it
    QEventLoop loop;
    bool ended = false;
    bool cancelled = false;
    InputBlock block(*this);

    ParallelScan::Settings settings;
    settings.workers = scanSetup_.workers;
    settings.makeChecker = scanSetup_.makeChecker;
    if (!settings.makeChecker) {
        if (xboxThorough->isChecked() || cacheRequest_.use) {
            // The scan layer's tests, through the verdict cache when `--cache` asked for it.
            settings.test = [job](size_t index) { return job->cache->Test(job->items[index]); };
        } else {
            // The design's tests, each file loaded into a holder of its own: the last that
            // loads is the Hidden picture holder's picture afterwards.
            settings.makeChecker = [formats = formats_](TPicture& holder) {
                return std::make_unique<ScanChecker>(holder, formats);
            };
        }
    }
    settings.tested = [job](size_t index, const FileVerdict& verdict) {
        FileFacts facts = LookAtFile(job->items[index]);
        // The failed files' pictures are made here, as many as a report shows.
        if (!verdict.good && facts.size && job->previews.fetch_add(1) < scan::kHtmlThumbnailLimit) {
            facts.preview = MakePreview(job->items[index].path, verdict.intact);
            facts.previewTried = true;
        }
        job->facts[index] = std::move(facts);
    };
    settings.recorded = [&rows, &job](size_t index, const FileVerdict& verdict) {
        rows.push_back({job->items[index], verdict, std::move(job->facts[index])});
    };
    // The workers never touch a widget: they only ask this thread to take what is ready.
    settings.wake = [&relay, &pump] {
        QMetaObject::invokeMethod(
            &relay, [&pump] { pump(); }, Qt::QueuedConnection);
    };
    ParallelScan scan(list, xboxInOneLine->isChecked(), results, settings);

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
    CentreOnShow centre(progress, *this);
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
            // The rows recorded reach the table in one go.
            tblResults->Model().Append(std::move(rows));
            rows.clear();
            if (!ended) showProgress();
        } while (again && !ended);
        pumping = false;
        if (ended) loop.quit();
    };
    // Cancel and Esc: no more files are handed out; those in flight still finish.
    const auto cancel = [&] {
        cancelled = true;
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

    ScanEnd end;
    end.counts = scan.Counts();
    const auto tested = static_cast<size_t>(end.counts.tested);
    if (cancelled && tested < job->items.size()) {
        end.notes.push_back(
            "The scan was cancelled: " + FilesNotTested(job->items.size() - tested) + ".");
    }
    if (!unreadable.empty()) {
        end.notes.push_back(std::to_string(unreadable.size()) +
                            (unreadable.size() == 1 ? " folder" : " folders") +
                            " could not be read: " + unreadable.front());
    }
    job->cache->Finish();
    if (std::optional<std::string> trouble = job->cache->TakeTrouble()) {
        end.notes.push_back(*trouble);
    }

    // The last scan, as the report that Save Report writes.
    lastRequest_ = {};
    lastRequest_.operands = {directory};
    lastRequest_.mask = FileListBox1->List().Mask();
    lastRequest_.recursive = xboxSubfolders->isChecked();
    lastRequest_.jobs = scanSetup_.workers;
    lastRequest_.settings = tests;
    lastRequest_.cache = cacheRequest_;
    lastReport_ = {};
    lastReport_.directory = directory;
    lastReport_.mask = lastRequest_.mask;
    // The report's paths open from anywhere, as the directory's own path leads them.
    lastReport_.pathPrefix = directory.back() == '/' ? directory : directory + "/";
    lastReport_.rules = tests.rules;
    lastReport_.listed = job->items.size();
    lastReport_.counts = end.counts;
    lastReport_.interrupted = tested < job->items.size();
    lastReport_.cacheUsed = cacheRequest_.use;
    anyScan_ = true;
    btnSaveReport->setEnabled(true);
    return end;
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
    if (!xboxThorough->isChecked()) {
        const std::optional<std::string> answer =
            OpenCurrentItem(FileListBox1->List(), Image1->Picture());
        if (answer) Dialogs().ShowMessage(this, QString::fromUtf8(*answer));
        return;
    }
    // The thorough verdict of the one file, and what decided it.
    const FileList& list = FileListBox1->List();
    const int current = list.CurrentItem();
    if (current < 0 || current >= list.Count()) return;
    const std::string name = list.Item(current);
    const FileVerdict verdict = TestFile(name, name, TestSettingsNow());
    Dialogs().ShowMessage(this, DoubleClickAnswer(verdict));
}

void TfrmVelbrin::btnBrowseClick(QObject*) {
    const std::optional<std::string> chosen =
        Dialogs().ChooseDirectory(this, FileListBox1->List().WorkingDirectory());
    if (!chosen) return;
    editWorkingDir->SetBytes(*chosen);
    btnChgDirClick(btnBrowse);
}

void TfrmVelbrin::xboxThoroughClick(QObject*) {
    // The masks that were the other state's defaults become this state's; a mask the user
    // typed stays.
    const bool thorough = xboxThorough->isChecked();
    FileList& list = FileListBox1->List();
    const std::string listMask = list.Mask();
    if (editMask->Bytes() == DefaultMask(!thorough)) editMask->SetBytes(DefaultMask(thorough));
    if (listMask == ResourceMask(!thorough)) {
        list.SetMask(ResourceMask(thorough));
    } else if (listMask == DefaultMask(!thorough)) {
        list.SetMask(DefaultMask(thorough));
    }
}

void TfrmVelbrin::btnSaveReportClick(QObject*) {
    if (!anyScan_) return;
    const std::string& directory = lastReport_.directory;
    const std::string start = directory + (directory.ends_with('/') ? "" : "/") + "velbrin.html";
    const std::optional<std::string> chosen = Dialogs().ChooseReportFile(this, start);
    if (chosen) SaveReport(*chosen);
}

void TfrmVelbrin::SaveReport(const std::string& path) {
    if (!anyScan_) return;
    scan::ScanReport report = lastReport_;
    const std::vector<ResultRow>& rows = tblResults->Model().Rows();
    report.files.reserve(rows.size());
    for (const ResultRow& row : rows) {
        report.files.push_back({row.item, row.verdict});
        report.outcomes.Add(row.item, row.verdict);
    }
    const auto endsWith = [&](const char* extension) {
        const std::string upper = AsciiUpper(path);
        const std::string tail = extension;
        return upper.size() >= tail.size() &&
               upper.compare(upper.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (endsWith(".JSON") || endsWith(".CSV")) {
        std::unique_ptr<scan::ReportWriter> writer;
        if (endsWith(".JSON")) {
            writer = std::make_unique<scan::JsonReportWriter>();
        } else {
            writer = std::make_unique<scan::CsvReportWriter>();
        }
        const std::string text = scan::WriteReport(report, *writer);
        std::FILE* out = std::fopen(path.c_str(), "wb");
        bool written = out != nullptr;
        int error = errno;
        if (out != nullptr) {
            written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
            if (!written) error = errno;
            if (std::fclose(out) != 0 && written) {
                written = false;
                error = errno;
            }
        }
        if (!written) {
            throw std::runtime_error("cannot write " + VisibleName(path) + ": " +
                                     std::generic_category().message(error));
        }
        return;
    }
    scan::HtmlReport page(path, lastRequest_);
    size_t leftOut = 0;
    size_t failed = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const ResultRow& row = rows[i];
        std::optional<Thumbnail> thumbnail;
        bool pictureLeftOut = false;
        if (!row.verdict.good) {
            if (failed++ < scan::kHtmlThumbnailLimit) {
                if (row.facts.preview) thumbnail = *row.facts.preview;
            } else {
                pictureLeftOut = true;
                ++leftOut;
            }
        }
        page.File(report.files[i], thumbnail, pictureLeftOut);
    }
    std::string error;
    if (!page.Finish(report, leftOut, &error)) throw std::runtime_error(error);
}

void TfrmVelbrin::ShowCurrentRow() {
    const int row = tblResults->CurrentRow();
    if (row < 0) {
        pnlPreview->ShowRow(nullptr);
        return;
    }
    const ResultRow& shown = tblResults->Model().Row(row);
    if (shown.facts.previewTried || !shown.facts.size) {
        pnlPreview->ShowRow(&shown, QStringLiteral("No picture of this file."));
        return;
    }
    // Made on one of the window's threads; the answer comes back here, for this scan's row.
    pnlPreview->ShowRow(&shown, QStringLiteral("Making the picture\u2026"));
    ++previewsBusy_;
    const int number = scanNumber_;
    const std::string path = shown.item.path;
    const std::optional<IntactPart> intact = shown.verdict.intact;
    previews_.start([this, number, row, path, intact] {
        std::shared_ptr<const Preview> preview = MakePreview(path, intact);
        QMetaObject::invokeMethod(
            this,
            [this, number, row, preview] {
                --previewsBusy_;
                if (number != scanNumber_) return;
                // Nothing decodes: said, and not tried again.
                tblResults->Model().SetPreview(row, preview);
                if (tblResults->CurrentRow() != row) return;
                pnlPreview->ShowRow(&tblResults->Model().Row(row),
                                    QStringLiteral("No picture of this file."));
            },
            Qt::QueuedConnection);
    });
}

void TfrmVelbrin::ShowRowMenu(const QPoint& at) {
    const QModelIndex index = tblResults->indexAt(at);
    if (!index.isValid()) return;
    const int row = tblResults->ModelRow(index.row());
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("rowMenu"));
    QAction* copy = menu.addAction(QStringLiteral("Copy Path"));
    QAction* folder = menu.addAction(QStringLiteral("Open Containing Folder"));
    QAction* picture = menu.addAction(QStringLiteral("Open Picture"));
    QAction* chosen = menu.exec(tblResults->viewport()->mapToGlobal(at));
    if (chosen == copy) CopyPath(row);
    if (chosen == folder) OpenContainingFolder(row);
    if (chosen == picture) OpenPicture(row);
}

namespace {

// The file: URI of an absolute path, every byte outside the URI's plain characters
// percent-encoded, so that no byte of the name is lost.
QByteArray FileUri(const std::string& absolutePath) {
    return QByteArrayLiteral("file://") +
           QByteArray::fromStdString(absolutePath).toPercentEncoding(QByteArrayLiteral("/"));
}

// A path as the desktop's programs take it: as it is when its bytes are text, else as a file:
// URI whose every byte outside the URI's plain characters is percent-encoded, which keeps each
// byte of a name that is not UTF-8 (a text decoding would turn them into U+FFFD).
QString DesktopPathArgument(const std::string& path) {
    if (VisibleName(path) == path || path.empty() || path[0] != '/') {
        return QString::fromStdString(path);
    }
    return QString::fromLatin1(FileUri(path));
}

}  // namespace

void TfrmVelbrin::CopyPath(int row) {
    const std::string& path = tblResults->Model().Row(row).item.path;
    auto* mime = new QMimeData;
    // The text a person pastes, and the exact bytes for a file manager or a terminal that takes
    // a URI list.
    mime->setText(QString::fromStdString(VisibleName(path)));
    if (!path.empty() && path[0] == '/') {
        mime->setData(QStringLiteral("text/uri-list"), FileUri(path) + "\r\n");
    }
    QGuiApplication::clipboard()->setMimeData(mime);
}

void TfrmVelbrin::OpenContainingFolder(int row) {
    const std::string& path = tblResults->Model().Row(row).item.path;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    Launch(QStringLiteral("xdg-open"), DesktopPathArgument(folder));
}

void TfrmVelbrin::OpenPicture(int row) {
    Launch(QStringLiteral("xdg-open"), DesktopPathArgument(tblResults->Model().Row(row).item.path));
}

void TfrmVelbrin::Launch(const QString& program, const QString& argument) {
    if (launcher_) {
        launcher_(program, argument);
        return;
    }
    QProcess::startDetached(program, {argument});
}

}  // namespace velbrin::gui
