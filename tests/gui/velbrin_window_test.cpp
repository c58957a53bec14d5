// The main window under QtTest: real clicks and keys on a fresh window over a temporary
// directory of pictures.

#include <sys/stat.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QHelpEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "check/format_registry.h"
#include "gui/controls.h"
#include "gui/dialogs.h"
#include "gui/results_table.h"
#include "gui/velbrin_main.h"
#include "jpeg/jpeg_reader.h"
#include "listing/file_list.h"
#include "support/jpeg_builder.h"
#include "support/modern_builders.h"
#include "support/picture_builders.h"
#include "support/png_gif_builders.h"

namespace vt = velbrin::testing;
using velbrin::gui::TfrmVelbrin;

namespace {

// Sees what the window would show, without anyone clicking.
class RecordingDialogs : public velbrin::gui::IDialogs {
public:
    void ShowMessage(QWidget*, const QString& text) override { messages << text; }
    void ShowError(QWidget*, const QString& text) override { errors << text; }
    std::optional<std::string> ChooseDirectory(QWidget*, const std::string&) override {
        return directory;
    }
    std::optional<std::string> ChooseReportFile(QWidget*, const std::string& start) override {
        reportStart = start;
        return reportFile;
    }
    QStringList messages;
    QStringList errors;
    // What the folder and file dialogs answer; nothing: the user cancelled.
    std::optional<std::string> directory;
    std::optional<std::string> reportFile;
    std::string reportStart;
};

// A picture whose bottom rows never arrived: a good JPEG cut off in the middle of its data, so
// its header reads but the missing rows decode as mid-gray.
std::vector<uint8_t> CutOffJpeg() {
    std::vector<uint8_t> bytes = vt::SolidJpeg(16, 64, {200, 100, 50});
    const size_t scan = vt::FindMarker(bytes, 0xDA);
    // Keeps everything up to the start-of-scan marker and half of what follows it: with the marker
    // at 600 in a file of 1000 bytes, 600 + 400 / 2 = 800 bytes stay.
    bytes.resize(scan + (bytes.size() - scan) / 2);
    return bytes;
}

// What a modal box looked like when it came up.
struct SeenBox {
    bool seen = false;
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    bool closedByKey = false;
};

// Waits for the next modal message box, notes what it shows and presses key in it. A box that
// does not close on key is closed after a while, so that a failing test does not hang.
void AnswerNextBox(SeenBox& seen, Qt::Key key) {
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, &seen, key] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // No modal widget yet, or one that is not a message box: the timer keeps running and looks
        // again 10 ms later.
        if (box == nullptr) return;
        // Deleted later, not now, because the lambda that is running belongs to a connection of
        // this very timer. Stopping it keeps the poll from firing again while the key press below
        // is handled.
        poll->deleteLater();
        poll->stop();
        seen.seen = true;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        for (QAbstractButton* button : box->buttons()) seen.buttons << button->text();
        QTest::keyClick(box, key);
        // Read straight after the key press, long before the 2000 ms fallback can run, so true
        // means that the key itself closed the box.
        seen.closedByKey = !box->isVisible();
        QTimer::singleShot(2000, [] {
            if (QWidget* still = QApplication::activeModalWidget()) still->close();
        });
    });
    poll->start();
}

// The scan's tests, held at a gate: the file named ...<i>... waits until the files below a
// limit are let through, then gets the core's own verdict. Shared by the workers' checkers.
struct ScanGate {
    std::mutex mutex;
    std::condition_variable changed;
    // Files with an index below this may pass. At 0 every file is held, so a scan cannot finish
    // its first file before the test has opened the gate.
    int open = 0;
    // Counts the files that reached the gate, those still waiting at it included.
    int entered = 0;

    // Sets the limit and does not add to it: Open(5) lets f00 to f04 through, and Open(1000) lets
    // all thirty files go.
    void Open(int below) {
        std::lock_guard lock(mutex);
        open = below;
        // Wakes all the waiters, since each waits for its own index; waking just one could pick a
        // worker whose file is still held and leave the other asleep.
        changed.notify_all();
    }
    int Entered() {
        std::lock_guard lock(mutex);
        return entered;
    }
};

class GatedChecker : public velbrin::CoreFileChecker {
public:
    GatedChecker(velbrin::TPicture& holder, ScanGate& gate)
        : CoreFileChecker(holder), gate_(gate) {}
    void LoadPicture(const velbrin::TestTarget& target) override {
        // Takes the first run of digits in the name: "f05.bmp" gives 5, as stoi stops at the dot.
        // The name must hold a digit, because without one find_first_of gives npos and substr
        // throws.
        const int index = std::stoi(target.name.substr(target.name.find_first_of("0123456789")));
        {
            // The block ends before the picture is loaded, so the lock is not held while decoding.
            // Otherwise the workers would load one at a time, and a call to Entered() from the
            // test would have to wait for them.
            std::unique_lock lock(gate_.mutex);
            // Counted before the wait: with the limit at 5 and two workers the count comes to rest
            // at 7, five files let through and two held. The tests wait for that number.
            ++gate_.entered;
            gate_.changed.notify_all();
            // The condition is checked again at every wake-up, so a wake-up meant for another
            // file, or a spurious one, does not let this one through.
            gate_.changed.wait(lock, [&] { return index < gate_.open; });
        }
        CoreFileChecker::LoadPicture(target);
    }

private:
    ScanGate& gate_;
};

// Thirty files f00 .. f29: every third one (f01, f04, ...) a GIF, which no reader takes; the
// others empty bitmaps, which load.
std::string MakeThirtyFiles(const vt::TempDir& dir) {
    const std::string path = dir / "thirty";
    QDir().mkpath(QString::fromStdString(path));
    // Of 0 to 29, ten numbers leave 1 when divided by 3 (1, 4, ... 28), so a full scan finds 20
    // good files and 10 bad ones. The leading zero keeps the order by name the same as the order
    // by number.
    for (int i = 0; i < 30; ++i) {
        const std::string name =
            (i < 10 ? "f0" : "f") + std::to_string(i) + (i % 3 == 1 ? ".gif" : ".bmp");
        vt::WriteFile(path + "/" + name, {});
    }
    return path;
}

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        // False passes the event on, so the watched widget still paints itself.
        return false;
    }
};

// Runs `step` every 10 ms while the window's scan runs (the test's code cannot run otherwise:
// the click that starts the scan returns only at its end). Returns after the click.
void DuringScan(QPushButton* start, const std::function<bool()>& step) {
    QTimer poll;
    poll.setInterval(10);
    bool done = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!done) done = step();
    });
    poll.start();
    QTest::mouseClick(start, Qt::LeftButton);
    poll.stop();
}

// Gives null while the window has no such dialog, so a step that runs before the dialog exists
// must check for it. After a scan the tests expect null again.
QProgressDialog* ScanProgress(QWidget* form) {
    return form->findChild<QProgressDialog*>(QStringLiteral("scanProgress"));
}
}  // namespace

class TfrmVelbrinTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startShowsTheDirectoryAndTheTwoBoxes();
    void listIsReadWhenFirstShownAndClosingAsksNothing();
    void controlsHaveTheirPlacesCaptionsAndSettings();
    void scanRecordsBadFilesAndShowsSummary_data();
    void scanRecordsBadFilesAndShowsSummary();
    void scanOfTwoSelectedItemsTestsThemAlone();
    void enterRightAfterStartRunsTheScan();
    void enterGoesToTheDefaultButtonUnlessTheControlTakesIt_data();
    void enterGoesToTheDefaultButtonUnlessTheControlTakesIt();
    void tabFollowsTheTabOrder();
    void messageBoxClosesOnEscAndEnter_data();
    void messageBoxClosesOnEscAndEnter();
    void errorBoxShowsTheErrorWithItsFullStop();
    void errorEscapingAHandlerGoesToTheErrorBox();
    void anchorsFollowAResize_data();
    void anchorsFollowAResize();

    void firstPressAppliesTheMaskBoxAndASecondReadsNothing();
    void emptiedDirectoryBoxGetsTheWorkingDirectory();
    void emptiedMaskBoxEmptiesTheList();
    void directoryBoxKeepsARelativePathThatWasApplied();
    void allAndNoneThenScan_data();
    void allAndNoneThenScan();
    void allAndNoneOnAnEmptyList();
    void doubleClickAnswers_data();
    void doubleClickAnswers();
    void cutOffJpegIsGoodToTheDoubleClickAndBadToTheScan();
    void cutOffCmykAndYcckJpegsAreBadToTheScan();
    void formatsAllReadsFilesByTheirContent();
    void doubleClickWithoutCurrentItemDoesNothing();
    void doubleClickBelowTheItemsAnswersForTheCurrentItem();

    void resultsBoxKeepsTheScansBytesUntilEdited();
    void editBoxKeepsTheBytesOfItsDirectory();

    void longScanShowsProgressAndTheWindowKeepsPainting();
    void cancelPartWayKeepsTheFailuresSoFar_data();
    void cancelPartWayKeepsTheFailuresSoFar();
    void sameResultsAndSummaryForOneAndSeveralThreads();
    void nameWithANewlineStaysOnOneRowAndOneLine();
    void tooltipShowsANameWiderThanTheList();

    void thoroughScanFillsTheTableAndSortsIt();
    void previewHatchesTheDamagedRows_data();
    void previewHatchesTheDamagedRows();
    void switchesChangeWhatIsListedAndHowItIsJudged();
    void startOptionsTurnTheSwitchesOn();
    void browsePicksTheDirectory();
    void saveReportWritesHtmlJsonAndCsv();
    void tableToolTipsShowNamesAsText();
    void contextMenuCopiesAndOpens();
    void noSettingsFileIsReadOrWritten();
    void cacheKeepsTheVerdictsOfAScan();

private:
    int Row(const QString& name) const;
    QStringList Items() const;
    QStringList ShownItems() const;
    void ClickItem(const QString& name, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void DoubleClickItem(const QString& name);
    void ClearEdit(QLineEdit* edit);
    // A fresh window started in dir.
    void OpenWindowIn(const std::string& dir);
    void Activate();
    // The table's column of a text, in the rows' order as shown.
    QStringList Column(int column) const;
    int TableRow(const QString& name) const;
    void ClickTableRow(const QString& name);
    // A folder for the thorough scan: a cut JPEG, a zero-filled JPEG, a cut PNG, a sound HEIC
    // and a sidecar.
    std::string MakeThoroughFolder();

    std::unique_ptr<vt::TempDir> dir_;
    std::unique_ptr<vt::ScopedCurrentDir> cwd_;
    // Stacked on cwd_ by the tests that need a window in another directory, and therefore released
    // before it.
    std::unique_ptr<vt::ScopedCurrentDir> inside_;
    std::string start_;
    std::unique_ptr<TfrmVelbrin> form_;
    // Installed by init() in place of the real boxes. A test that wants the real ones calls
    // SetDialogs(nullptr), and cleanup() puts back whatever was installed before init().
    RecordingDialogs boxes_;
    velbrin::gui::IDialogs* previousBoxes_ = nullptr;
};

// Six of these files match the list's starting mask. ant.bmp, Cat.JPG and eel.jpeg pass a scan,
// while bee.gif, cut.jpg and not.bmp fail it, which gives the "3 Good Images. 3 Images would not
// load." that many tests expect. A file added here changes those counts and the row numbers.
void TfrmVelbrinTest::init() {
    dir_ = std::make_unique<vt::TempDir>();
    const auto good = vt::SolidJpeg(16, 16, {200, 100, 50});
    vt::WriteFile(*dir_ / "ant.bmp", {});  // an empty bitmap file loads
    vt::WriteFile(*dir_ / "bee.gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0});
    vt::WriteFile(*dir_ / "Cat.JPG", good);
    vt::WriteFile(*dir_ / "cut.jpg", CutOffJpeg());
    vt::WriteFile(*dir_ / "eel.jpeg", good);
    vt::WriteFile(*dir_ / "not.bmp", {'n', 'o', 't', ' ', 'a', ' ', 'b', 'i', 't', 'm', 'a', 'p'});
    // The extension is outside the starting mask, so this file must not be listed; nor must the
    // directory below or the file in it.
    vt::WriteFile(*dir_ / "dog.png", {0x89, 'P', 'N', 'G'});
    QDir(QString::fromStdString(dir_->path())).mkdir(QStringLiteral("sub"));
    vt::WriteFile(*dir_ / "sub/in-sub.jpg", good);
    cwd_ = std::make_unique<vt::ScopedCurrentDir>(dir_->path());
    // The directory as the system reports it (the temporary directory may be reached through a
    // symbolic link).
    start_ = QDir::currentPath().toStdString();

    // The recorder is a member of the one test object, so the messages of the test before must be
    // dropped here.
    boxes_ = {};
    // Done before the window is made, so that a message raised while it starts is recorded too and
    // does not open a box that nobody closes.
    previousBoxes_ = velbrin::gui::SetDialogs(&boxes_);
    form_ = std::make_unique<TfrmVelbrin>();
    form_->show();
    // The File list is read when the window is first shown, so the tests may begin only after
    // that.
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
}

void TfrmVelbrinTest::cleanup() {
    // Takes things down in the reverse order: the window goes while its recorder and directory
    // still exist, then the holders of the current directory, the last one made first, and at the
    // end the temporary directory itself.
    form_.reset();
    inside_.reset();
    velbrin::gui::SetDialogs(previousBoxes_);
    cwd_.reset();
    dir_.reset();
}

// The names as the list holds them. ShownItems() gives the text of the rows instead, which differs
// for a name with control characters.
QStringList TfrmVelbrinTest::Items() const {
    QStringList items;
    const velbrin::FileList& list = form_->FileListBox1->List();
    for (int i = 0; i < list.Count(); ++i) items << QString::fromStdString(list.Item(i));
    return items;
}

QStringList TfrmVelbrinTest::ShownItems() const {
    QStringList shown;
    const QAbstractItemModel* model = form_->FileListBox1->model();
    for (int i = 0; i < model->rowCount(); ++i) shown << model->index(i, 0).data().toString();
    return shown;
}

// Looks for the text as the row shows it, so a name with a newline must be given with a backslash
// and an n. Gives -1 when no row matches.
int TfrmVelbrinTest::Row(const QString& name) const { return ShownItems().indexOf(name); }

void TfrmVelbrinTest::ClickItem(const QString& name, Qt::KeyboardModifiers modifiers) {
    velbrin::gui::TFileListBox* list = form_->FileListBox1;
    const QRect rect = list->visualRect(list->model()->index(Row(name), 0));
    // Mouse events of an item view arrive at its viewport, and visualRect is in viewport
    // coordinates, so the click is sent there and not to the list itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, rect.center());
}

// What the system sends for a double-click: press and release, then the double-click and its
// release.
void TfrmVelbrinTest::DoubleClickItem(const QString& name) {
    velbrin::gui::TFileListBox* list = form_->FileListBox1;
    const QRect rect = list->visualRect(list->model()->index(Row(name), 0));
    // This first click selects the item alone and makes it current, so a selection made earlier in
    // the test is gone by the time the double-click arrives.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

// A new window takes its directory from the process's current one, so the old window goes first,
// then the directory changes, then the new window is made. Whatever was set on the old window is
// gone, so a test calls SetScanSetup after this.
void TfrmVelbrinTest::OpenWindowIn(const std::string& dir) {
    form_.reset();
    inside_ = std::make_unique<vt::ScopedCurrentDir>(dir);
    form_ = std::make_unique<TfrmVelbrin>();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
}

// Empties the box with keys, as a user would. QLineEdit reports typed changes through textEdited,
// which setText does not emit.
void TfrmVelbrinTest::ClearEdit(QLineEdit* edit) {
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Backspace);
    QCOMPARE(edit->text(), QString());
}

// Needed before a test that looks at the focus: QApplication::focusWidget() is null while no
// window of the program is active.
void TfrmVelbrinTest::Activate() {
    QApplication::setActiveWindow(form_.get());
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
}

void TfrmVelbrinTest::startShowsTheDirectoryAndTheTwoBoxes() {
    // The order ignores case: by bytes Cat.JPG would come first, but here it stands between
    // bee.gif and cut.jpg. The mask ignores case as well, since *.jpg takes Cat.JPG.
    const QStringList expected{"ant.bmp", "bee.gif", "Cat.JPG", "cut.jpg", "eel.jpeg", "not.bmp"};
    QCOMPARE(Items(), expected);
    QCOMPARE(ShownItems(), expected);
    QCOMPARE(form_->editMask->text(), QStringLiteral("*.bmp;*.jpeg;*.jpg"));
    QCOMPARE(form_->editWorkingDir->text(), QDir::currentPath());
    QCOMPARE(form_->FileListBox1->List().WorkingDirectory(), QDir::currentPath().toStdString());
    // At the start the list's own mask has *.gif and the mask box does not. So bee.gif is listed
    // until the first press of Change Directory/Mask applies the box's text.
    QCOMPARE(form_->FileListBox1->List().Mask(), std::string("*.bmp;*.gif;*.jpeg;*.jpg"));
    QCOMPARE(form_->memoBadResults->toPlainText(), QString());
    QVERIFY(!form_->xboxInOneLine->isChecked());
    QVERIFY(boxes_.messages.isEmpty());
    QVERIFY(boxes_.errors.isEmpty());
}

void TfrmVelbrinTest::listIsReadWhenFirstShownAndClosingAsksNothing() {
    TfrmVelbrin second;
    QCOMPARE(second.editWorkingDir->text(), QDir::currentPath());
    // The constructor fills the directory box but reads no files; the six names come with the
    // first show.
    QCOMPARE(second.FileListBox1->List().Count(), 0);
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    QCOMPARE(second.FileListBox1->List().Count(), 6);
    // close() returns true when the window accepts being closed; the empty recorder below shows
    // that no question came up on the way.
    QVERIFY(second.close());
    QVERIFY(!second.isVisible());
    QVERIFY(boxes_.messages.isEmpty());
    QVERIFY(boxes_.errors.isEmpty());
}

void TfrmVelbrinTest::controlsHaveTheirPlacesCaptionsAndSettings() {
    QCOMPARE(form_->windowTitle(), QStringLiteral("Velbrin"));
    struct Control {
        QWidget* widget;
        const char* name;
    };
    const Control controls[] = {
        {form_->btnDoWork, "btnDoWork"},
        {form_->FileListBox1, "FileListBox1"},
        {form_->editWorkingDir, "editWorkingDir"},
        {form_->btnChgDir, "btnChgDir"},
        {form_->editMask, "editMask"},
        {form_->Image1, "Image1"},
        {form_->memoBadResults, "memoBadResults"},
        {form_->btnALL, "btnALL"},
        {form_->btnNone, "btnNone"},
    };
    for (const Control& c : controls) {
        QCOMPARE(c.widget->objectName(), QString::fromLatin1(c.name));
        QCOMPARE(form_->findChild<QWidget*>(QString::fromLatin1(c.name)), c.widget);
    }
    // The buttons keep the design's height; the Hidden picture holder has no size.
    for (QPushButton* button :
         {form_->btnDoWork, form_->btnChgDir, form_->btnALL, form_->btnNone}) {
        QCOMPARE(button->height(), 25);
    }
    QCOMPARE(form_->Image1->size(), QSize(0, 0));
    // The File list, the controls and the results stand side by side, in that order.
    QVERIFY(form_->FileListBox1->width() >= 145);
    QCOMPARE(form_->FileListBox1->height(), form_->height());
    const auto left = [&](QWidget* w) { return w->mapTo(form_.get(), QPoint(0, 0)).x(); };
    QVERIFY(left(form_->btnDoWork) >= form_->FileListBox1->width());
    QVERIFY(left(form_->tblResults) > left(form_->memoBadResults) + form_->memoBadResults->width());
    // The label and the check box are at least as wide as designed, and as wide as their
    // captions.
    for (QWidget* captioned :
         {static_cast<QWidget*>(form_->Label1), static_cast<QWidget*>(form_->xboxInOneLine)}) {
        QVERIFY(captioned->width() >= captioned->sizeHint().width());
    }
    QCOMPARE(form_->xboxInOneLine->objectName(), QStringLiteral("xboxInOneLine"));
    QVERIFY(form_->xboxInOneLine->width() >= 148);
    QCOMPARE(form_->Label1->objectName(), QStringLiteral("Label1"));
    QVERIFY(form_->Label1->width() >= 46);
    QCOMPARE(form_->Label1->height(), 13);
    // The boxes have labels; the switches start off.
    QCOMPARE(form_->lblWorkingDir->text(), QStringLiteral("Directory:"));
    QCOMPARE(form_->lblWorkingDir->buddy(), form_->editWorkingDir);
    QCOMPARE(form_->lblMask->text(), QStringLiteral("Mask:"));
    QCOMPARE(form_->lblMask->buddy(), form_->editMask);
    QCOMPARE(form_->btnBrowse->text(), QStringLiteral("Browse\u2026"));
    QCOMPARE(form_->btnSaveReport->text(), QStringLiteral("Save Report\u2026"));
    QVERIFY(!form_->btnSaveReport->isEnabled());  // nothing to save before a scan
    QCOMPARE(form_->xboxThorough->text(), QStringLiteral("Thorough check"));
    QCOMPARE(form_->xboxSubfolders->text(), QStringLiteral("Include subfolders"));
    QVERIFY(!form_->xboxThorough->isChecked());
    QVERIFY(!form_->xboxSubfolders->isChecked());
    QCOMPARE(form_->Label1->text(), QStringLiteral("Bad Files:"));
    QCOMPARE(form_->btnDoWork->text(), QStringLiteral("Detect Bad Images...."));
    QCOMPARE(form_->btnChgDir->text(), QStringLiteral("Change Directory/Mask"));
    QCOMPARE(form_->btnALL->text(), QStringLiteral("All"));
    QCOMPARE(form_->btnNone->text(), QStringLiteral("None"));
    QCOMPARE(form_->xboxInOneLine->text(), QStringLiteral("List bad files as one line"));
    // Change Directory/Mask shows as the default button while no push button has the focus.
    Activate();
    form_->editMask->setFocus();
    QVERIFY(form_->btnChgDir->isDefault());
    QVERIFY(!form_->btnDoWork->isDefault());
    form_->btnALL->setFocus();
    QVERIFY(form_->btnALL->isDefault());
    QVERIFY(!form_->btnChgDir->isDefault());
    QCOMPARE(form_->FileListBox1->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(form_->FileListBox1->visualRect(form_->FileListBox1->model()->index(1, 0)).height(),
             13);
    // One name to a line: a long one is not wrapped onto a line that reads as another name.
    QCOMPARE(form_->memoBadResults->lineWrapMode(), QPlainTextEdit::NoWrap);
    QVERIFY(!form_->memoBadResults->isReadOnly());
    QCOMPARE(form_->Label1->focusPolicy(), Qt::NoFocus);
    QCOMPARE(form_->Image1->focusPolicy(), Qt::NoFocus);
}

void TfrmVelbrinTest::scanRecordsBadFilesAndShowsSummary_data() {
    QTest::addColumn<bool>("oneLine");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<std::string>("text");
    // The same result in two forms: the widget's plain text has LF line ends, while MemoTextBox
    // gives CR LF. In the one-line form a semicolon follows each name, the last one too, and there
    // is no line break.
    QTest::newRow("a line each") << false << "bee.gif\ncut.jpg\nnot.bmp\n"
                                 << std::string("bee.gif\r\ncut.jpg\r\nnot.bmp\r\n");
    QTest::newRow("one line") << true << "bee.gif;cut.jpg;not.bmp;"
                              << std::string("bee.gif;cut.jpg;not.bmp;");
}

void TfrmVelbrinTest::scanRecordsBadFilesAndShowsSummary() {
    QFETCH(bool, oneLine);
    QFETCH(QString, shown);
    QFETCH(std::string, text);
    // What the user typed into the Results box goes with the scan.
    form_->memoBadResults->setFocus();
    QTest::keyClicks(form_->memoBadResults, QStringLiteral("typed"));
    // The check box starts unchecked, so one click is enough for the one-line row, and the other
    // row must not click at all.
    if (oneLine) QTest::mouseClick(form_->xboxInOneLine, Qt::LeftButton);
    QCOMPARE(form_->xboxInOneLine->isChecked(), oneLine);

    // Nothing is selected here, and a scan without a selection tests the whole list.
    QTest::mouseClick(form_->btnDoWork, Qt::LeftButton);

    QCOMPARE(boxes_.messages,
             QStringList{"3 Good Images. 3 Images would not load. 6 Total Tested Images."});
    QCOMPARE(form_->memoBadResults->toPlainText(), shown);
    velbrin::gui::MemoTextBox results(*form_->memoBadResults);
    QCOMPARE(results.Text(), text);
    // The last picture that loaded stays in the Hidden picture holder: eel.jpeg, then not.bmp
    // failed.
    QVERIFY(form_->Image1->Picture().Graphic() != nullptr);
    // The files are tested in list order and a failed one leaves the holder as it was, so the JPEG
    // from eel.jpeg is still there after not.bmp.
    QCOMPARE(form_->Image1->Picture().Graphic()->KindName(), "TJPEGImage");
}

void TfrmVelbrinTest::scanOfTwoSelectedItemsTestsThemAlone() {
    ClickItem(QStringLiteral("bee.gif"));
    // Control adds to the selection; a plain click would have dropped bee.gif from it.
    ClickItem(QStringLiteral("eel.jpeg"), Qt::ControlModifier);
    const velbrin::FileList& list = form_->FileListBox1->List();
    QCOMPARE(list.SelectedCount(), 2);
    // Rows count from 0 in list order, so bee.gif is row 1 and eel.jpeg row 4.
    QVERIFY(list.Selected(1));
    QVERIFY(list.Selected(4));

    QTest::mouseClick(form_->btnDoWork, Qt::LeftButton);

    QCOMPARE(boxes_.messages,
             QStringList{"1 Good Images. 1 Images would not load. 2 Total Tested Images."});
    QCOMPARE(form_->memoBadResults->toPlainText(), QStringLiteral("bee.gif\n"));
    // The scan leaves the selection as the user made it.
    QCOMPARE(list.SelectedCount(), 2);
}

void TfrmVelbrinTest::enterRightAfterStartRunsTheScan() {
    Activate();
    QCOMPARE(QApplication::focusWidget(), form_->btnDoWork);
    // The scan button has the focus from the start, so Enter goes to it although Change
    // Directory/Mask is the default button elsewhere in the window.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(boxes_.messages,
             QStringList{"3 Good Images. 3 Images would not load. 6 Total Tested Images."});
}

void TfrmVelbrinTest::enterGoesToTheDefaultButtonUnlessTheControlTakesIt_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("changeDirectoryPresses");
    QTest::newRow("directory box") << "editWorkingDir" << 1;
    QTest::newRow("mask box") << "editMask" << 1;
    QTest::newRow("File list") << "FileListBox1" << 1;
    // A check box is toggled by the space bar and leaves Enter alone, so the key reaches the
    // default button and the box stays unchecked.
    QTest::newRow("check box") << "xboxInOneLine" << 1;
    QTest::newRow("Change Directory/Mask itself") << "btnChgDir" << 1;
    // A focused push button takes Enter for itself, so Change Directory/Mask gets no press from
    // these two rows.
    QTest::newRow("All") << "btnALL" << 0;
    QTest::newRow("None") << "btnNone" << 0;
    // The Results box takes Enter as a line break in its text, which the test looks for as "\n".
    QTest::newRow("Results box") << "memoBadResults" << 0;
}

void TfrmVelbrinTest::enterGoesToTheDefaultButtonUnlessTheControlTakesIt() {
    QFETCH(QString, control);
    QFETCH(int, changeDirectoryPresses);
    Activate();
    QWidget* widget = form_->findChild<QWidget*>(control);
    QVERIFY(widget != nullptr);
    widget->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), widget);
    QSignalSpy changeDirectory(form_->btnChgDir, &QPushButton::clicked);
    QSignalSpy scan(form_->btnDoWork, &QPushButton::clicked);
    auto* button = qobject_cast<QPushButton*>(widget);
    std::unique_ptr<QSignalSpy> own;
    // Made only when the control is a push button, to check that Enter pressed that button exactly
    // once. For btnChgDir the one press is counted by both spies.
    if (button != nullptr) own = std::make_unique<QSignalSpy>(button, &QPushButton::clicked);

    QTest::keyClick(widget, Qt::Key_Return);

    QCOMPARE(changeDirectory.count(), changeDirectoryPresses);
    QCOMPARE(scan.count(), 0);
    if (own) QCOMPARE(own->count(), 1);
    QVERIFY(!form_->xboxInOneLine->isChecked());
    QCOMPARE(form_->memoBadResults->toPlainText(),
             control == "memoBadResults" ? QStringLiteral("\n") : QString());
    // The press went through the real handler: the list now has the mask box's mask.
    QCOMPARE(form_->FileListBox1->List().Mask(), changeDirectoryPresses
                                                     ? std::string("*.bmp;*.jpeg;*.jpg")
                                                     : std::string("*.bmp;*.gif;*.jpeg;*.jpg"));
    QVERIFY(boxes_.errors.isEmpty());
}

void TfrmVelbrinTest::tabFollowsTheTabOrder() {
    Activate();
    // The design's order, then the controls beside the design's.
    const QStringList order{
        "btnDoWork",      "FileListBox1",   "editWorkingDir",   "btnChgDir",     "editMask",
        "memoBadResults", "btnALL",         "btnNone",          "xboxInOneLine", "btnBrowse",
        "xboxThorough",   "xboxSubfolders", "xboxFailuresOnly", "tblResults",    "btnDoWork"};
    QCOMPARE(QApplication::focusWidget()->objectName(), order.first());
    for (qsizetype i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), order[i]);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("tblResults"));
}

void TfrmVelbrinTest::messageBoxClosesOnEscAndEnter_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Esc") << int(Qt::Key_Escape);
    QTest::newRow("Enter") << int(Qt::Key_Return);
}

void TfrmVelbrinTest::messageBoxClosesOnEscAndEnter() {
    QFETCH(int, key);
    velbrin::gui::SetDialogs(nullptr);  // the real boxes
    SeenBox seen;
    AnswerNextBox(seen, static_cast<Qt::Key>(key));
    QTest::mouseClick(form_->btnDoWork, Qt::LeftButton);  // returns once the box is closed
    QVERIFY(seen.seen);
    QVERIFY(seen.closedByKey);
    QCOMPARE(seen.title, QStringLiteral("Velbrin"));
    QCOMPARE(seen.text,
             QStringLiteral("3 Good Images. 3 Images would not load. 6 Total Tested Images."));
    QCOMPARE(seen.icon, QMessageBox::NoIcon);
    QCOMPARE(seen.buttons, QStringList{"OK"});
    // No modal box may be left over, since it would take the clicks meant for later tests.
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

void TfrmVelbrinTest::errorBoxShowsTheErrorWithItsFullStop() {
    velbrin::gui::SetDialogs(nullptr);  // the real boxes
    ClearEdit(form_->editWorkingDir);
    // No directory of this name exists in the temporary directory, so applying it has to fail.
    QTest::keyClicks(form_->editWorkingDir, QStringLiteral("gone"));
    SeenBox seen;
    AnswerNextBox(seen, Qt::Key_Return);
    QTest::mouseClick(form_->btnChgDir, Qt::LeftButton);
    QVERIFY(seen.seen);
    QVERIFY(seen.closedByKey);
    QCOMPARE(seen.title, QStringLiteral("Velbrin"));
    QCOMPARE(seen.text, QStringLiteral("File not found."));
    QCOMPARE(seen.icon, QMessageBox::Critical);
    QCOMPARE(seen.buttons, QStringList{"OK"});
    // The program goes on; what the handler did before the error stays done.
    QCOMPARE(form_->FileListBox1->List().Mask(), std::string("*.bmp;*.jpeg;*.jpg"));
    QCOMPARE(form_->FileListBox1->List().WorkingDirectory(), start_);
    QCOMPARE(form_->editWorkingDir->text(), QStringLiteral("gone"));
    QCOMPARE(QDir::currentPath().toStdString(), start_);
}

void TfrmVelbrinTest::errorEscapingAHandlerGoesToTheErrorBox() {
    bool after = false;
    // Each handler throws a different kind of error, and none may get out of RunEventHandler,
    // since that would end this test. The list error is shown with its own text and gets no full
    // stop, while the other two come out as whole sentences.
    velbrin::gui::RunEventHandler(form_.get(), [] { throw velbrin::EInOutError(2); });
    velbrin::gui::RunEventHandler(
        form_.get(), [] { throw velbrin::EListError("List index out of bounds (7)"); });
    velbrin::gui::RunEventHandler(form_.get(), [] { throw std::bad_alloc(); });
    // A handler that throws nothing still runs in full after three that failed.
    velbrin::gui::RunEventHandler(form_.get(), [&] { after = true; });
    QVERIFY(after);
    QCOMPARE(boxes_.errors,
             (QStringList{"File not found.", "List index out of bounds (7)", "Out of memory."}));
    QVERIFY(boxes_.messages.isEmpty());
}

void TfrmVelbrinTest::anchorsFollowAResize_data() {
    QTest::addColumn<QSize>("grow");
    QTest::newRow("wider and higher") << QSize(400, 300);
    QTest::newRow("higher") << QSize(0, 200);
}

// The File list and the results take the width the window gains, the Results box and the list
// the height; the buttons keep their height. Below its minimum the window stops, every control
// whole.
void TfrmVelbrinTest::anchorsFollowAResize() {
    QFETCH(QSize, grow);
    const QSize before = form_->size();
    const int list = form_->FileListBox1->width();
    const int table = form_->tblResults->width();
    const int memo = form_->memoBadResults->height();
    const QSize button = form_->btnDoWork->size();
    form_->resize(before + grow);
    QTRY_COMPARE(form_->size(), before + grow);
    QCOMPARE(form_->FileListBox1->height(), form_->height());
    QCOMPARE(form_->btnDoWork->height(), button.height());
    QVERIFY(form_->btnDoWork->width() >= button.width());
    QCOMPARE(form_->btnChgDir->height(), 25);
    QVERIFY(form_->memoBadResults->height() >= memo + grow.height() / 2);
    if (grow.width() > 0) {
        QVERIFY(form_->FileListBox1->width() > list);
        QVERIFY(form_->tblResults->width() > table);
        // The column between them gains less than either.
        const int column = grow.width() - (form_->FileListBox1->width() - list) -
                           (form_->tblResults->width() - table);
        QVERIFY(column < form_->FileListBox1->width() - list);
        QVERIFY(column < form_->tblResults->width() - table);
    }
    form_->resize(100, 100);
    QTRY_COMPARE(form_->size(), form_->minimumSize());
    for (QWidget* control :
         {static_cast<QWidget*>(form_->btnDoWork), static_cast<QWidget*>(form_->btnSaveReport),
          static_cast<QWidget*>(form_->xboxSubfolders),
          static_cast<QWidget*>(form_->memoBadResults)}) {
        QVERIFY(control->height() >= control->minimumSizeHint().height());
        QVERIFY(control->width() >= control->minimumSizeHint().width());
    }
}

// The first press right after start applies the mask box's mask: the GIF file goes. A second
// press changes nothing, so a file added meanwhile stays unlisted.
void TfrmVelbrinTest::firstPressAppliesTheMaskBoxAndASecondReadsNothing() {
    QTest::mouseClick(form_->btnChgDir, Qt::LeftButton);
    const QStringList withoutGif{"ant.bmp", "Cat.JPG", "cut.jpg", "eel.jpeg", "not.bmp"};
    QCOMPARE(Items(), withoutGif);
    QCOMPARE(ShownItems(), withoutGif);
    // The name matches *.jpg, so it would turn up in the list if the second press read the
    // directory again.
    vt::WriteFile(*dir_ / "new.jpg", {});
    QTest::mouseClick(form_->btnChgDir, Qt::LeftButton);
    QCOMPARE(Items(), withoutGif);
    QCOMPARE(form_->editMask->text(), QStringLiteral("*.bmp;*.jpeg;*.jpg"));
    QCOMPARE(form_->editWorkingDir->text(), QString::fromStdString(start_));
    QVERIFY(boxes_.errors.isEmpty());
}

void TfrmVelbrinTest::emptiedDirectoryBoxGetsTheWorkingDirectory() {
    ClearEdit(form_->editWorkingDir);
    ClearEdit(form_->editMask);
    QTest::keyClicks(form_->editMask, QStringLiteral("*.gif"));
    // An empty directory box means the directory stays: the mask is applied there and the box is
    // filled in again with the full path.
    QTest::mouseClick(form_->btnChgDir, Qt::LeftButton);
    QCOMPARE(Items(), QStringList{"bee.gif"});
    QCOMPARE(form_->editWorkingDir->text(), QString::fromStdString(start_));
    QCOMPARE(form_->editMask->text(), QStringLiteral("*.gif"));
}

void TfrmVelbrinTest::emptiedMaskBoxEmptiesTheList() {
    ClearEdit(form_->editMask);
    QTest::mouseClick(form_->btnChgDir, Qt::LeftButton);
    QCOMPARE(Items(), QStringList());
    QCOMPARE(ShownItems(), QStringList());
    // Unlike the directory box, an emptied mask box is not filled in again: an empty mask matches
    // no file and stays as the user left it.
    QCOMPARE(form_->editMask->text(), QString());
    QVERIFY(boxes_.errors.isEmpty());
}

void TfrmVelbrinTest::directoryBoxKeepsARelativePathThatWasApplied() {
    ClearEdit(form_->editWorkingDir);
    QTest::keyClicks(form_->editWorkingDir, QStringLiteral("sub"));
    // Enter in the box presses the default button, so this goes the same way as a click on Change
    // Directory/Mask.
    QTest::keyClick(form_->editWorkingDir, Qt::Key_Return);
    QCOMPARE(form_->FileListBox1->List().WorkingDirectory(), start_ + "/sub");
    QCOMPARE(Items(), QStringList{"in-sub.jpg"});
    // The box keeps what was typed, while the list and the process's current directory both hold
    // the full path.
    QCOMPARE(form_->editWorkingDir->text(), QStringLiteral("sub"));
    QCOMPARE(QDir::currentPath().toStdString(), start_ + "/sub");
}

void TfrmVelbrinTest::allAndNoneThenScan_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("selected");
    QTest::newRow("All") << "btnALL" << 6;
    QTest::newRow("None") << "btnNone" << 0;
}

void TfrmVelbrinTest::allAndNoneThenScan() {
    QFETCH(QString, button);
    QFETCH(int, selected);
    // Starts with two files selected, so that both All and None have something to change.
    ClickItem(QStringLiteral("cut.jpg"));
    ClickItem(QStringLiteral("eel.jpeg"), Qt::ControlModifier);
    QTest::mouseClick(form_->findChild<QPushButton*>(button), Qt::LeftButton);
    QCOMPARE(form_->FileListBox1->List().SelectedCount(), selected);
    // The selection is held twice, in the list's own data and in the view's selection model, and a
    // button must bring both to the same state.
    QCOMPARE(form_->FileListBox1->selectionModel()->selectedRows().size(), selected);
    // Both rows expect the same six files tested: with All because each is selected, with None
    // because an empty selection stands for the whole list.
    QTest::mouseClick(form_->btnDoWork, Qt::LeftButton);
    QCOMPARE(boxes_.messages,
             QStringList{"3 Good Images. 3 Images would not load. 6 Total Tested Images."});
}

void TfrmVelbrinTest::allAndNoneOnAnEmptyList() {
    ClearEdit(form_->editMask);
    QTest::mouseClick(form_->btnChgDir, Qt::LeftButton);
    QTest::mouseClick(form_->btnALL, Qt::LeftButton);
    QTest::mouseClick(form_->btnNone, Qt::LeftButton);
    QCOMPARE(form_->FileListBox1->List().SelectedCount(), 0);
    // With nothing to test the scan still ends with its summary, all zeros, and raises no error.
    QTest::mouseClick(form_->btnDoWork, Qt::LeftButton);
    QCOMPARE(boxes_.messages,
             QStringList{"0 Good Images. 0 Images would not load. 0 Total Tested Images."});
    QVERIFY(boxes_.errors.isEmpty());
}

void TfrmVelbrinTest::doubleClickAnswers_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("answer");
    const QString good = QStringLiteral("This image appears to be good");
    const QString bad = QStringLiteral("This image could not be loaded.");
    QTest::newRow("empty bitmap") << "ant.bmp" << good;
    QTest::newRow("JPEG, upper-case extension") << "Cat.JPG" << good;
    QTest::newRow("JPEG") << "eel.jpeg" << good;
    QTest::newRow("GIF: no reader") << "bee.gif" << bad;
    QTest::newRow("bitmap its reader rejects") << "not.bmp" << bad;
}

void TfrmVelbrinTest::doubleClickAnswers() {
    QFETCH(QString, name);
    QFETCH(QString, answer);
    // Two other files are selected first, to show that the answer is about the double-clicked file
    // and not about the selection.
    ClickItem(QStringLiteral("Cat.JPG"));
    ClickItem(QStringLiteral("eel.jpeg"), Qt::ControlModifier);
    DoubleClickItem(name);
    QCOMPARE(boxes_.messages, QStringList{answer});
    const velbrin::gui::TFileListBox* list = form_->FileListBox1;
    // The first click of the double-click selected that item alone and made it current.
    QCOMPARE(list->List().CurrentItem(), Row(name));
    QCOMPARE(list->List().SelectedCount(), 1);
    QVERIFY(list->List().Selected(Row(name)));
    // A double-click only answers; it records no bad file in the Results box.
    QCOMPARE(form_->memoBadResults->toPlainText(), QString());
}

void TfrmVelbrinTest::cutOffJpegIsGoodToTheDoubleClickAndBadToTheScan() {
    DoubleClickItem(QStringLiteral("cut.jpg"));
    // The double-click is content when the file loads, and a cut-off JPEG does load, with gray in
    // place of the missing rows. Only the scan counts those rows as a failure.
    QCOMPARE(boxes_.messages, QStringList{"This image appears to be good"});
    QTest::mouseClick(form_->btnDoWork, Qt::LeftButton);
    // The double-click left cut.jpg as the only selected item, so this scan tests one file. last()
    // is used because the answer to the double-click is still in the list before it.
    QCOMPARE(boxes_.messages.last(),
             QStringLiteral("0 Good Images. 1 Images would not load. 1 Total Tested Images."));
    QCOMPARE(form_->memoBadResults->toPlainText(), QStringLiteral("cut.jpg\n"));
}

// Started as `velbrin --formats=all`: the mask box adds the new formats' extensions, and the scan
// and the double-click read each file as what its content is.
void TfrmVelbrinTest::formatsAllReadsFilesByTheirContent() {
    std::filesystem::create_directories(*dir_ / "all");
    const std::vector<uint8_t> png = vt::EncodePng({});
    vt::WriteFile(*dir_ / "all/good.png", png);
    // A PNG ends with an IEND chunk of 12 bytes, so taking off 30 removes that chunk and 18 bytes
    // of what stands before it.
    vt::WriteFile(*dir_ / "all/cut.png", std::vector<uint8_t>(png.begin(), png.end() - 30));
    // A whole PNG under a JPEG name is good, because the content decides. The file below is the
    // opposite case, a cut-off JPEG named as a PNG, and is bad.
    vt::WriteFile(*dir_ / "all/png.jpg", png);
    vt::WriteFile(*dir_ / "all/jpeg.png", CutOffJpeg());
    const std::vector<uint8_t> gif = vt::EncodeGif({.frames = 2});
    vt::WriteFile(*dir_ / "all/anim.gif", gif);
    vt::WriteFile(*dir_ / "all/cut.gif", std::vector<uint8_t>(gif.begin(), gif.end() - 20));
    // Does by hand what OpenWindowIn does, because this window needs format settings passed to its
    // constructor.
    form_.reset();
    inside_ = std::make_unique<vt::ScopedCurrentDir>(*dir_ / "all");
    form_ = std::make_unique<TfrmVelbrin>(
        nullptr, velbrin::FormatSettings{.enabled = velbrin::AllContentFormats()});
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    // Only the beginning is compared; the extensions of further formats may follow.
    QVERIFY(form_->editMask->text().startsWith(QStringLiteral("*.bmp;*.jpeg;*.jpg;*.png;*.gif")));
    QCOMPARE(Items(),
             (QStringList{"anim.gif", "cut.gif", "cut.png", "good.png", "jpeg.png", "png.jpg"}));
    QTest::mouseClick(form_->btnDoWork, Qt::LeftButton);
    QCOMPARE(boxes_.messages.last(),
             QStringLiteral("3 Good Images. 3 Images would not load. 6 Total Tested Images."));
    QCOMPARE(form_->memoBadResults->toPlainText(), QStringLiteral("cut.gif\ncut.png\njpeg.png\n"));
    DoubleClickItem(QStringLiteral("png.jpg"));
    QCOMPARE(boxes_.messages.last(), QStringLiteral("This image appears to be good"));
    // With all formats on, the double-click finds a cut-off PNG bad, although it calls the cut-off
    // JPEG good in the default mode.
    DoubleClickItem(QStringLiteral("cut.png"));
    QCOMPARE(boxes_.messages.last(), QStringLiteral("This image could not be loaded."));
    QVERIFY(boxes_.errors.isEmpty());
}

// Four-component pictures cut off in their data are bad to the scan, as velbrin-scan finds them;
// the same pictures whole are good.
void TfrmVelbrinTest::cutOffCmykAndYcckJpegsAreBadToTheScan() {
    std::filesystem::create_directories(*dir_ / "four");
    for (const auto color : {vt::JpegRecipe::Color::Cmyk, vt::JpegRecipe::Color::Ycck}) {
        vt::JpegRecipe recipe;
        recipe.width = 32;
        recipe.height = 64;
        recipe.color = color;
        recipe.k = 40;
        // The picture is a gradient whose values stay within a byte: x goes up to 31, so 31 * 8 =
        // 248, and y up to 63, so 63 * 4 = 252.
        recipe.pixel = [](int x, int y) {
            return vt::Rgb{static_cast<uint8_t>(x * 8), static_cast<uint8_t>(y * 4), 90};
        };
        const std::vector<uint8_t> whole = vt::EncodeJpeg(recipe);
        const size_t scan = vt::FindMarker(whole, 0xDA);
        // Cuts halfway between the scan marker and the end, as CutOffJpeg does: with the marker at
        // 600 of 1000 bytes, (600 + 1000) / 2 = 800 stay.
        const std::vector<uint8_t> cut(
            whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>((scan + whole.size()) / 2));
        const std::string name = color == vt::JpegRecipe::Color::Cmyk ? "cmyk" : "ycck";
        vt::WriteFile(*dir_ / ("four/" + name + "-cut.jpg"), cut);
        // The whole picture is tested beside the cut one, so that a failure comes from the cut and
        // not from the four-component color.
        vt::WriteFile(*dir_ / ("four/" + name + "-whole.jpg"), whole);
    }
    ClearEdit(form_->editWorkingDir);
    QTest::keyClicks(form_->editWorkingDir, QStringLiteral("four"));
    QTest::mouseClick(form_->btnChgDir, Qt::LeftButton);
    QCOMPARE(Items(),
             (QStringList{"cmyk-cut.jpg", "cmyk-whole.jpg", "ycck-cut.jpg", "ycck-whole.jpg"}));
    QTest::mouseClick(form_->btnDoWork, Qt::LeftButton);
    QCOMPARE(boxes_.messages.last(),
             QStringLiteral("2 Good Images. 2 Images would not load. 4 Total Tested Images."));
    QCOMPARE(form_->memoBadResults->toPlainText(), QStringLiteral("cmyk-cut.jpg\nycck-cut.jpg\n"));
    QVERIFY(boxes_.errors.isEmpty());
}

void TfrmVelbrinTest::doubleClickWithoutCurrentItemDoesNothing() {
    form_->FileListBox1->List().SetCurrentItem(-1);
    // The signal is sent directly, since a real double-click on a row would make that row the
    // current one first.
    emit form_->FileListBox1->DblClick();
    QVERIFY(boxes_.messages.isEmpty());
    QVERIFY(boxes_.errors.isEmpty());
}

void TfrmVelbrinTest::doubleClickBelowTheItemsAnswersForTheCurrentItem() {
    velbrin::gui::TFileListBox* list = form_->FileListBox1;
    ClickItem(QStringLiteral("ant.bmp"));
    const int lastRow = list->model()->rowCount() - 1;
    // Rows are 13 pixels high, so a point 30 pixels under the last one lies on no item. The check
    // below makes sure it is still inside the viewport, where the click can reach the list.
    const QPoint below =
        list->visualRect(list->model()->index(lastRow, 0)).bottomLeft() + QPoint(20, 30);
    QVERIFY(list->viewport()->rect().contains(below));
    // Sent without a click on a row before it, so ant.bmp is still the current item and the answer
    // is about that file.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, below);
    QCOMPARE(boxes_.messages, QStringList{QStringLiteral("This image appears to be good")});
}

void TfrmVelbrinTest::resultsBoxKeepsTheScansBytesUntilEdited() {
    velbrin::gui::MemoTextBox results(*form_->memoBadResults);
    const std::string latin1Name = "caf\xE9.jpg";  // not UTF-8: shown with a replacement mark
    results.Clear();
    results.AppendLine("a.jpg");
    results.AppendLine(latin1Name);
    // The text comes back with the byte E9 as it was appended, although the widget can show only a
    // replacement mark for it.
    QCOMPARE(results.Text(), "a.jpg\r\n" + latin1Name + "\r\n");
    results.SetText(results.Text() + "b.bmp;");
    results.Flush();
    QCOMPARE(results.Text(), "a.jpg\r\n" + latin1Name + "\r\nb.bmp;");
    QCOMPARE(form_->memoBadResults->toPlainText(), QStringLiteral("a.jpg\ncaf\uFFFD.jpg\nb.bmp;"));
    // Once the user types, the box's text is what it shows.
    form_->memoBadResults->setFocus();
    // Puts the cursor behind the last character, so that what is typed next is added at the end.
    form_->memoBadResults->moveCursor(QTextCursor::End);
    QTest::keyClick(form_->memoBadResults, Qt::Key_Return);
    QTest::keyClicks(form_->memoBadResults, QStringLiteral("x"));
    // The edit makes the shown text the real one: the replacement mark is now stored as its UTF-8
    // bytes EF BF BD, and the original E9 is gone.
    QCOMPARE(results.Text(), std::string("a.jpg\r\ncaf\xEF\xBF\xBD.jpg\r\nb.bmp;\r\nx"));
    // AppendLine puts a line break after the name but none before it, so the name joins the
    // unfinished last line as "xc.gif".
    results.AppendLine("c.gif");
    QCOMPARE(results.Text(), std::string("a.jpg\r\ncaf\xEF\xBF\xBD.jpg\r\nb.bmp;\r\nxc.gif\r\n"));
}

// A directory whose name is not UTF-8: each byte that is not UTF-8 stands in the directory box
// as a lone surrogate, so the box names that very directory, also after the user has added to
// the text.
void TfrmVelbrinTest::editBoxKeepsTheBytesOfItsDirectory() {
    const std::string latin1 = start_ + "/caf\xE9";
    // The system call takes the bytes as they are. A QString made from this name as UTF-8 would
    // replace the byte E9 and so name another directory.
    QCOMPARE(::mkdir(latin1.c_str(), 0700), 0);
    QCOMPARE(::mkdir((latin1 + "/sub").c_str(), 0700), 0);
    vt::WriteFile(latin1 + "/x.jpg", {});
    vt::WriteFile(latin1 + "/y.bmp", {});
    vt::WriteFile(latin1 + "/sub/z.jpg", {});
    OpenWindowIn(latin1);
    // The lone surrogate is 0xDC00 plus the byte: 0xDC00 + 0xE9 = 0xDCE9. Bytes() turns it back
    // into E9, so the box can be applied without any loss.
    const QString shown = QString::fromStdString(start_) + QStringLiteral("/caf") + QChar(0xDCE9);
    QCOMPARE(form_->editWorkingDir->text(), shown);
    QCOMPARE(form_->editWorkingDir->Bytes(), latin1);
    QTest::mouseClick(form_->btnChgDir, Qt::LeftButton);
    QVERIFY(boxes_.errors.isEmpty());
    QCOMPARE(form_->FileListBox1->List().WorkingDirectory(), latin1);
    QCOMPARE(Items(), (QStringList{"x.jpg", "y.bmp"}));

    // Typed at the end of the text: "/" and a pattern, then a subdirectory.
    form_->editWorkingDir->setFocus();
    // Moves the cursor to the end without selecting, so the keys add to the text and do not
    // replace it.
    form_->editWorkingDir->end(false);
    QTest::keyClicks(form_->editWorkingDir, QStringLiteral("/*.bmp"));
    QCOMPARE(form_->editWorkingDir->Bytes(), latin1 + "/*.bmp");
    QTest::keyClick(form_->editWorkingDir, Qt::Key_Return);
    QVERIFY(boxes_.errors.isEmpty());
    QCOMPARE(form_->FileListBox1->List().WorkingDirectory(), latin1);
    // The part after the last slash served as the mask and the part before it as the directory,
    // which is why the working directory is unchanged and x.jpg is gone from the list.
    QCOMPARE(Items(), QStringList{"y.bmp"});

    form_->editWorkingDir->setText(shown + QStringLiteral("/sub"));
    QTest::mouseClick(form_->btnChgDir, Qt::LeftButton);
    QVERIFY(boxes_.errors.isEmpty());
    QCOMPARE(form_->FileListBox1->List().WorkingDirectory(), latin1 + "/sub");
    QCOMPARE(Items(), QStringList{"z.jpg"});
    form_.reset();
}

// Thirty files held at a gate: the dialog comes up, counts and names the file being tested, the
// window goes on painting and resizing but takes no click, and the scan's end is the usual one.
void TfrmVelbrinTest::longScanShowsProgressAndTheWindowKeepsPainting() {
    OpenWindowIn(MakeThirtyFiles(*dir_));
    ScanGate gate;
    form_->SetScanSetup({2, [&gate](velbrin::TPicture& holder) {
                             return std::make_unique<GatedChecker>(holder, gate);
                         }});
    PaintCounter painted;
    form_->memoBadResults->viewport()->installEventFilter(&painted);

    int stage = 0;
    QString label;
    bool sawPaint = false, followedResize = false, tookClick = true;
    int memoHeight = 0, rowsWhileScanning = -1, centreOffset = -1;
    QElapsedTimer clock;
    qint64 shownAfter = -1;
    DuringScan(form_->btnDoWork, [&] {
        QProgressDialog* progress = ScanProgress(form_.get());
        switch (stage) {
            case 0:
                if (!form_->Scanning()) return false;
                clock.start();
                gate.Open(5);
                stage = 1;
                return false;
            case 1:
                // Five tested; the two workers wait in f05 and f06.
                if (progress == nullptr || !progress->isVisible() || gate.Entered() < 7) {
                    if (clock.elapsed() > 20000) gate.Open(1000);  // no hang when it fails
                    return false;
                }
                if (shownAfter < 0) shownAfter = clock.elapsed();
                label = progress->labelText();
                if (label != QStringLiteral("5 of 30 files\nf05.bmp")) return false;
                painted.paints = 0;
                form_->memoBadResults->viewport()->update();
                memoHeight = form_->memoBadResults->height();
                // The dialog stands in the middle of the window.
                centreOffset =
                    (progress->frameGeometry().center() - form_->frameGeometry().center())
                        .manhattanLength();
                form_->resize(form_->size() + QSize(100, 100));
                // The files tested so far are rows of the table already.
                rowsWhileScanning = form_->tblResults->model()->rowCount();
                QTest::mouseClick(form_->btnALL, Qt::LeftButton);
                stage = 2;
                return false;
            case 2:
                sawPaint = painted.paints > 0;
                followedResize = form_->memoBadResults->height() == memoHeight + 100;
                if (!sawPaint || !followedResize) {
                    if (clock.elapsed() > 20000) gate.Open(1000);
                    return false;
                }
                tookClick = form_->FileListBox1->List().SelectedCount() != 0;
                gate.Open(1000);
                return true;
        }
        return true;
    });
    QVERIFY(shownAfter >= 0);
    QCOMPARE(label, QStringLiteral("5 of 30 files\nf05.bmp"));
    QVERIFY(sawPaint);
    QVERIFY(followedResize);
    QVERIFY(!tookClick);
    QCOMPARE(rowsWhileScanning, 5);
    QVERIFY2(centreOffset >= 0 && centreOffset <= 2, qPrintable(QString::number(centreOffset)));
    QVERIFY(!form_->Scanning());
    QVERIFY(!ScanProgress(form_.get()));
    QCOMPARE(form_->tblResults->model()->rowCount(), 30);
    QCOMPARE(boxes_.messages,
             QStringList{"20 Good Images. 10 Images would not load. 30 Total Tested Images."});
    QCOMPARE(form_->memoBadResults->toPlainText(),
             QStringLiteral("f01.gif\nf04.gif\nf07.gif\nf10.gif\nf13.gif\nf16.gif\nf19.gif\n"
                            "f22.gif\nf25.gif\nf28.gif\n"));
    QCOMPARE(form_->FileListBox1->List().SelectedCount(), 0);
    // The last file that loaded left its picture in the Hidden picture holder.
    QVERIFY(form_->Image1->Picture().Graphic() != nullptr);
    QCOMPARE(form_->Image1->Picture().Graphic()->KindName(), "TBitmap");
}

void TfrmVelbrinTest::cancelPartWayKeepsTheFailuresSoFar_data() {
    QTest::addColumn<bool>("byEsc");
    QTest::newRow("Cancel button") << false;
    QTest::newRow("Esc") << true;
}

// Cancelled while f05 and f06 are in flight: those two still finish, nothing after them is
// tested, and the summary counts the seven files tested.
void TfrmVelbrinTest::cancelPartWayKeepsTheFailuresSoFar() {
    QFETCH(bool, byEsc);
    OpenWindowIn(MakeThirtyFiles(*dir_));
    ScanGate gate;
    form_->SetScanSetup({2, [&gate](velbrin::TPicture& holder) {
                             return std::make_unique<GatedChecker>(holder, gate);
                         }});
    bool cancelled = false;
    QElapsedTimer clock;
    DuringScan(form_->btnDoWork, [&] {
        if (!form_->Scanning()) return false;
        if (!clock.isValid()) {
            clock.start();
            gate.Open(5);
        }
        QProgressDialog* progress = ScanProgress(form_.get());
        if (progress == nullptr || !progress->isVisible() || gate.Entered() < 7 ||
            !progress->labelText().startsWith(QStringLiteral("5 of 30 files"))) {
            if (clock.elapsed() > 20000) gate.Open(1000);
            return false;
        }
        if (byEsc) {
            QTest::keyClick(progress, Qt::Key_Escape);
        } else {
            auto* cancel = progress->findChild<QPushButton*>();
            if (cancel == nullptr || cancel->text() != QStringLiteral("Cancel")) return false;
            QTest::mouseClick(cancel, Qt::LeftButton);
        }
        cancelled = true;
        gate.Open(1000);
        return true;
    });
    QVERIFY(cancelled);
    QCOMPARE(gate.Entered(), 7);
    QCOMPARE(form_->memoBadResults->toPlainText(), QStringLiteral("f01.gif\nf04.gif\n"));
    // The Parts' summary, and below it how the scan ended.
    QCOMPARE(boxes_.messages,
             QStringList{"5 Good Images. 2 Images would not load. 7 Total Tested Images.\n"
                         "The scan was cancelled: 23 files were not tested."});
    QCOMPARE(form_->tblResults->model()->rowCount(), 7);
    QVERIFY(!form_->Scanning());
}

// The core's own tests on one thread and on several: the same Results box and summary, in list
// order.
void TfrmVelbrinTest::sameResultsAndSummaryForOneAndSeveralThreads() {
    const std::string mixed = *dir_ / "mixed";
    QDir().mkpath(QString::fromStdString(mixed));
    const auto good = vt::SolidJpeg(16, 16, {10, 200, 30});
    const auto cut = CutOffJpeg();
    // Sixty files in groups of five, twelve of each kind. Kinds 0 and 2 load, which makes 24 good;
    // kinds 1, 3 and 4 fail, which makes 36 bad.
    for (int i = 0; i < 60; ++i) {
        const std::string n = (i < 10 ? "m0" : "m") + std::to_string(i);
        switch (i % 5) {
            case 0:
                vt::WriteFile(mixed + "/" + n + ".jpg", good);
                break;
            case 1:
                vt::WriteFile(mixed + "/" + n + ".jpg", cut);
                break;
            case 2:
                vt::WriteFile(mixed + "/" + n + ".bmp", {});
                break;
            case 3:
                // The bytes are a good JPEG, but in the default mode the extension picks the
                // reader, and .gif has none.
                vt::WriteFile(mixed + "/" + n + ".gif", good);
                break;
            default:
                vt::WriteFile(mixed + "/" + n + ".jpeg", {'x'});
                break;
        }
    }
    OpenWindowIn(mixed);
    QString expectedLines;
    for (int i = 0; i < 60; ++i) {
        // Pads the number to two digits with a zero, so 7 gives "m07", the same name as written
        // above.
        const QString n = QStringLiteral("m%1").arg(i, 2, 10, QLatin1Char('0'));
        if (i % 5 == 1) expectedLines += n + ".jpg\n";
        if (i % 5 == 3) expectedLines += n + ".gif\n";
        if (i % 5 == 4) expectedLines += n + ".jpeg\n";
    }
    for (const bool oneLine : {false, true}) {
        // Clicks only when the state differs, since a click toggles the box.
        if (form_->xboxInOneLine->isChecked() != oneLine) {
            QTest::mouseClick(form_->xboxInOneLine, Qt::LeftButton);
        }
        // One worker gives the plain sequential result, and the runs with two and five must match
        // it exactly.
        for (const int workers : {1, 2, 5}) {
            boxes_.messages.clear();
            form_->SetScanSetup({workers, {}});
            QTest::mouseClick(form_->btnDoWork, Qt::LeftButton);
            QCOMPARE(
                boxes_.messages,
                QStringList{"24 Good Images. 36 Images would not load. 60 Total Tested Images."});
            QString expected = expectedLines;
            // Each name is followed by its separator in both forms, so swapping the line breaks
            // for semicolons gives the whole one-line text.
            if (oneLine) expected.replace(QLatin1Char('\n'), QLatin1Char(';'));
            QCOMPARE(form_->memoBadResults->toPlainText(), expected);
        }
    }
}

// A name holding a newline is shown with "\n" in its place: one row of the list, one line of the
// Results box; the file opened is still the one with the newline.
void TfrmVelbrinTest::nameWithANewlineStaysOnOneRowAndOneLine() {
    vt::WriteFile(*dir_ / "new\nline.jpg", {});  // empty: no picture, so it fails
    vt::WriteFile(*dir_ / "tab\tgood.bmp", {});  // an empty bitmap loads
    // A new window is needed, since the one from init() read its list before these two files
    // existed.
    OpenWindowIn(dir_->path());
    const int row = Row(QStringLiteral("new\\nline.jpg"));
    QVERIFY(row >= 0);
    QVERIFY(Row(QStringLiteral("tab\\tgood.bmp")) >= 0);
    // The row shows a backslash and an n, while the list still holds the real newline, which is
    // the name needed to open the file.
    QCOMPARE(Items().at(row), QStringLiteral("new\nline.jpg"));
    velbrin::gui::TFileListBox* list = form_->FileListBox1;
    QCOMPARE(list->visualRect(list->model()->index(row, 0)).height(), 13);

    QTest::mouseClick(form_->btnDoWork, Qt::LeftButton);
    QCOMPARE(form_->memoBadResults->toPlainText(),
             QStringLiteral("bee.gif\ncut.jpg\nnew\\nline.jpg\nnot.bmp\n"));
    // Four names, each with a line break after it, make four blocks and an empty fifth. A newline
    // let through from the name would add a sixth.
    QCOMPARE(form_->memoBadResults->document()->blockCount(), 5);
    // To the three good and three bad files of init() come the tab file, which loads, and the
    // newline file, which does not.
    QCOMPARE(boxes_.messages,
             QStringList{"4 Good Images. 4 Images would not load. 8 Total Tested Images."});
    // tab\tgood.bmp is among the four good ones: it was opened by its exact bytes.

    QTest::mouseClick(form_->xboxInOneLine, Qt::LeftButton);
    QTest::mouseClick(form_->btnDoWork, Qt::LeftButton);
    QCOMPARE(form_->memoBadResults->toPlainText(),
             QStringLiteral("bee.gif;cut.jpg;new\\nline.jpg;not.bmp;"));
    QCOMPARE(form_->memoBadResults->document()->blockCount(), 1);
}

void TfrmVelbrinTest::tooltipShowsANameWiderThanTheList() {
    const QString longName =
        QStringLiteral("a-name-far-too-long-for-the-list-of-one-hundred-and-forty-five-pixels.jpg");
    vt::WriteFile(*dir_ / longName.toStdString(), {});
    OpenWindowIn(dir_->path());
    velbrin::gui::TFileListBox* list = form_->FileListBox1;
    const auto helpAt = [&](const QString& name) {
        const QRect rect = list->visualRect(list->model()->index(Row(name), 0));
        // The event is made by hand, so the test does not depend on a real pointer resting over
        // the row. It needs the position twice, in the viewport for finding the row and on the
        // screen for placing the tooltip.
        QHelpEvent help(QEvent::ToolTip, rect.center(),
                        list->viewport()->mapToGlobal(rect.center()));
        QApplication::sendEvent(list->viewport(), &help);
    };
    helpAt(longName);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), longName);
    // This name fits into the list, so asking for its help must take down the tooltip of the long
    // name. Both checks wait, as a tooltip may appear or go a moment after the event.
    helpAt(QStringLiteral("ant.bmp"));
    QTRY_VERIFY(!QToolTip::isVisible());
}

QStringList TfrmVelbrinTest::Column(int column) const {
    QStringList texts;
    const QAbstractItemModel* model = form_->tblResults->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        texts << model->index(row, column).data().toString();
    }
    return texts;
}

int TfrmVelbrinTest::TableRow(const QString& name) const {
    return Column(velbrin::gui::ResultsModel::kName).indexOf(name);
}

void TfrmVelbrinTest::ClickTableRow(const QString& name) {
    QTableView* table = form_->tblResults;
    const int row = TableRow(name);
    QVERIFY(row >= 0);
    table->scrollTo(table->model()->index(row, 0));
    const QRect rect = table->visualRect(table->model()->index(row, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

std::string TfrmVelbrinTest::MakeThoroughFolder() {
    const std::string path = *dir_ / "thorough";
    QDir().mkpath(QString::fromStdString(path));
    vt::JpegRecipe tall;
    tall.width = 64;
    tall.height = 128;
    tall.pixel = [](int, int) { return vt::Rgb{40, 90, 200}; };
    std::vector<uint8_t> cut = vt::EncodeJpeg(tall);
    const size_t scan = vt::FindMarker(cut, 0xDA);
    cut.resize(scan + (cut.size() - scan) / 2);
    vt::WriteFile(path + "/cut.jpg", cut);
    // The last two fifths of a noisy picture's bytes are zeros.
    std::vector<uint8_t> zeros = vt::NoisyJpeg(64, 64, false);
    std::fill(zeros.begin() + static_cast<std::ptrdiff_t>(zeros.size() * 3 / 5), zeros.end(), 0);
    vt::WriteFile(path + "/zero.jpg", zeros);
    vt::PngRecipe png;
    // Blue, as the JPEG is, with a little texture so that its data spread over the file.
    png.width = 32;
    png.height = 64;
    png.sample = [](int x, int y, int c) {
        const int texture =
            static_cast<int>(vt::MixBits(static_cast<uint32_t>(x), static_cast<uint32_t>(y)) % 16);
        return static_cast<uint16_t>((c == 0 ? 30 : c == 1 ? 85 : 205) + texture);
    };
    const vt::PngBytes whole = vt::EncodePng(png);
    vt::WriteFile(
        path + "/cut.png",
        {whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 3 / 5)});
    vt::WriteFile(path + "/sound.heic", vt::EncodeHeif(vt::HeifCodec::kHevc, 64, 64));
    const std::string text = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>\n";
    vt::WriteFile(path + "/notes.xmp", {text.begin(), text.end()});
    return path;
}

// A thorough scan of the fixture folder: a row for every file tested, with its folder, format,
// outcome, reason, intact share and size; sorted by a click on a column's header and back;
// filtered to the failures.
void TfrmVelbrinTest::thoroughScanFillsTheTableAndSortsIt() {
    using velbrin::gui::ResultsModel;
    OpenWindowIn(MakeThoroughFolder());
    QTest::mouseClick(form_->xboxThorough, Qt::LeftButton);
    QVERIFY(form_->xboxThorough->isChecked());
    QTest::mouseClick(form_->btnDoWork, Qt::LeftButton);
    QVERIFY(boxes_.errors.isEmpty());
    QCOMPARE(boxes_.messages,
             QStringList{"1 Good Images. 3 Images would not load. 4 Total Tested Images."});
    QCOMPARE(Column(ResultsModel::kName),
             (QStringList{"cut.jpg", "cut.png", "sound.heic", "zero.jpg"}));
    // The sidecar is no picture: the thorough mask lists every picture extension, not it.
    QCOMPARE(TableRow(QStringLiteral("notes.xmp")), -1);
    QCOMPARE(Column(ResultsModel::kFolder), (QStringList{".", ".", ".", "."}));
    QCOMPARE(Column(ResultsModel::kFormat), (QStringList{"JPEG", "PNG", "HEIF", "JPEG"}));
    QCOMPARE(Column(ResultsModel::kOutcome),
             (QStringList{"damaged", "damaged", "good", "damaged"}));
    const QStringList reasons = Column(ResultsModel::kReason);
    QVERIFY(!reasons[0].isEmpty());
    QVERIFY(!reasons[1].isEmpty());
    QCOMPARE(reasons[2], QString());
    QVERIFY(!reasons[3].isEmpty());
    // The cut JPEG's upper half decoded.
    const QStringList intact = Column(ResultsModel::kIntact);
    QVERIFY2(intact[0].endsWith(QStringLiteral(" %")) && intact[0] != QStringLiteral("0 %"),
             qPrintable(intact[0]));
    QCOMPARE(intact[2], QString());
    const QAbstractItemModel* model = form_->tblResults->model();
    const QString size = model->index(0, ResultsModel::kSize).data().toString();
    QVERIFY2(size.endsWith(QStringLiteral("bytes")) || size.contains(QStringLiteral("KB")),
             qPrintable(size));

    // A click on the Name header sorts by name, a second the other way; Outcome puts the good
    // ones first.
    QHeaderView* header = form_->tblResults->horizontalHeader();
    const auto clickHeader = [&](int column) {
        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    };
    clickHeader(ResultsModel::kName);
    QCOMPARE(Column(ResultsModel::kName),
             (QStringList{"cut.jpg", "cut.png", "sound.heic", "zero.jpg"}));
    clickHeader(ResultsModel::kName);
    QCOMPARE(Column(ResultsModel::kName),
             (QStringList{"zero.jpg", "sound.heic", "cut.png", "cut.jpg"}));
    clickHeader(ResultsModel::kOutcome);
    QCOMPARE(Column(ResultsModel::kName).first(), QStringLiteral("sound.heic"));
    clickHeader(ResultsModel::kSize);
    QStringList bySize = Column(ResultsModel::kName);
    QCOMPARE(bySize.size(), 4);

    QTest::mouseClick(form_->xboxFailuresOnly, Qt::LeftButton);
    QCOMPARE(Column(ResultsModel::kOutcome), (QStringList{"damaged", "damaged", "damaged"}));
    QTest::mouseClick(form_->xboxFailuresOnly, Qt::LeftButton);
    QCOMPARE(model->rowCount(), 4);
}

void TfrmVelbrinTest::previewHatchesTheDamagedRows_data() {
    QTest::addColumn<QString>("name");
    // The share of the picture intact; below 0: the verdict's.
    QTest::addColumn<double>("share");
    QTest::addColumn<bool>("fromBottom");
    QTest::newRow("cut JPEG") << QStringLiteral("cut.jpg") << -1.0 << false;
    QTest::newRow("cut PNG") << QStringLiteral("cut.png") << -1.0 << false;
    // A bitmap stored bottom row first keeps its bottom rows: 40 of 64.
    QTest::newRow("cut bottom-up BMP") << QStringLiteral("cut.bmp") << 40.0 / 64 << true;
}

// The preview of a cut picture, blue and twice as high as wide: scaled to the pane, the rows that
// decoded as they are and the damaged rows hatched red.
void TfrmVelbrinTest::previewHatchesTheDamagedRows() {
    QFETCH(QString, name);
    QFETCH(double, share);
    QFETCH(bool, fromBottom);
    const std::string folder = MakeThoroughFolder();
    {
        constexpr int kWidth = 32, kHeight = 64, kRowSize = kWidth * 3;
        std::vector<uint8_t> pixels;
        for (int i = 0; i < kWidth * kHeight; ++i) pixels.insert(pixels.end(), {205, 85, 30});
        const std::vector<uint8_t> bmp =
            vt::BmpBuilder().width(kWidth).height(kHeight).bitsPerPixel(24).pixels(pixels).build();
        vt::WriteFile(folder + "/cut.bmp", vt::Cut(bmp, bmp.size() - 24 * kRowSize));
    }
    OpenWindowIn(folder);
    QTest::mouseClick(form_->xboxThorough, Qt::LeftButton);
    QTest::mouseClick(form_->btnDoWork, Qt::LeftButton);
    ClickTableRow(name);
    velbrin::gui::TPreviewPicture* picture = form_->pnlPreview->Picture();
    QTRY_VERIFY(picture->Shown() != nullptr);
    QVERIFY(picture->isVisible());
    const QRect rect = picture->PictureRect();
    // Scaled to fit: as high as the pane, or as wide.
    QVERIFY(rect.height() == picture->height() || rect.width() == picture->width());
    // The picture is twice as high as wide, and stays so.
    QVERIFY(std::abs(rect.width() * 2 - rect.height()) <= 2);
    const velbrin::gui::ResultRow* row = nullptr;
    for (const auto& r : form_->tblResults->Model().Rows()) {
        if (QString::fromStdString(r.item.listed) == name) row = &r;
    }
    QVERIFY(row != nullptr);
    if (share < 0) {
        QVERIFY(row->verdict.intact);
        share = velbrin::IntactShare(*row->verdict.intact);
    }
    QVERIFY2(share > 0.2 && share < 0.8, qPrintable(QString::number(share)));
    // The hatching ends the intact rows where the share says, to within one of the picture's
    // 16 rows of blocks, on the side the picture lost.
    const QRect damaged = picture->DamagedRect();
    QVERIFY(!damaged.isEmpty());
    QCOMPARE(damaged.width(), rect.width());
    QCOMPARE(fromBottom ? damaged.top() : damaged.bottom(),
             fromBottom ? rect.top() : rect.bottom());
    const int boundary = fromBottom ? damaged.bottom() + 1 : damaged.top();
    const int expected =
        rect.top() + static_cast<int>((fromBottom ? 1 - share : share) * rect.height());
    QVERIFY2(std::abs(boundary - expected) <= rect.height() / 8 + 2,
             qPrintable(QStringLiteral("%1, expected %2").arg(boundary).arg(expected)));
    // The pane against the picture alone, scaled the same way: on the intact side the same
    // pixels, on the damaged side stripes of red laid over them in two strengths, to the edge.
    const QImage shot = picture->grab().toImage();
    const QImage plain =
        picture->Image().scaled(rect.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // How much of the hatching's red (192, 57, 43) is laid over the picture: 0 for none.
    const auto redder = [&](int x, int y) {
        const int under = plain.pixelColor(x - rect.left(), y - rect.top()).red();
        return (shot.pixelColor(x, y).red() - under) / std::max(1.0, 192.0 - under);
    };
    const int inside = fromBottom ? 1 : -1;  // from the boundary towards the intact rows
    for (const int y : {boundary + 3 * inside, fromBottom ? rect.bottom() - 2 : rect.top() + 2}) {
        QVERIFY2(std::abs(redder(rect.center().x(), y)) < 0.08, qPrintable(QString::number(y)));
        QVERIFY2(shot.pixelColor(rect.center().x(), y).blue() > 150,
                 qPrintable(QString::number(y)));
    }
    for (const int y :
         {boundary - 2 * inside, (boundary + (fromBottom ? rect.top() : rect.bottom())) / 2,
          fromBottom ? rect.top() + 1 : rect.bottom() - 1}) {
        double strongest = 0, weakest = 1;
        for (int x = rect.left() + 2; x < rect.left() + 30; ++x) {
            const double laid = redder(x, y);
            QVERIFY2(laid > 0.2, qPrintable(QStringLiteral("%1 at %2,%3").arg(laid).arg(x).arg(y)));
            strongest = std::max(strongest, laid);
            weakest = std::min(weakest, laid);
        }
        // The stripes' two strengths, 62 % and 28 %.
        QVERIFY2(strongest > 0.5 && weakest < 0.4,
                 qPrintable(QStringLiteral("%1, %2").arg(strongest).arg(weakest)));
    }
    const QString caption = form_->pnlPreview->Caption()->text();
    QVERIFY2(caption.startsWith(name + QStringLiteral(": ") +
                                velbrin::gui::OutcomeText(velbrin::OutcomeOf(row->verdict))),
             qPrintable(caption));
    if (!row->verdict.good) {
        QVERIFY(caption.contains(QLatin1Char('\n') + QString::fromStdString(row->verdict.error) +
                                 QLatin1Char('\n')));
    }
    if (row->verdict.intact) QVERIFY(caption.contains(QStringLiteral(" intact, ")));

    // A good file's picture is made when its row is chosen, without hatching.
    ClickTableRow(QStringLiteral("sound.heic"));
    QTRY_VERIFY(!form_->MakingPreviews());
    QVERIFY(form_->pnlPreview->Caption()->text().startsWith(QStringLiteral("sound.heic: ")));
}

// Thorough check lists the other formats and judges by content and the decoder's warnings;
// Include subfolders adds the subfolders' files; the double-click answers with the thorough
// verdict.
void TfrmVelbrinTest::switchesChangeWhatIsListedAndHowItIsJudged() {
    vt::WriteFile(*dir_ / "prog.jpg", vt::CutInFirstScan(vt::NoisyJpeg(64, 64, true)));
    OpenWindowIn(dir_->path());
    QVERIFY(!Items().contains(QStringLiteral("dog.png")));
    QTest::mouseClick(form_->btnDoWork, Qt::LeftButton);
    // No reader takes a GIF under the design's rules: not checked, not damaged; a file that is
    // no bitmap is damaged.
    QCOMPARE(Column(velbrin::gui::ResultsModel::kOutcome)[TableRow(QStringLiteral("bee.gif"))],
             QStringLiteral("not checked"));
    QCOMPARE(Column(velbrin::gui::ResultsModel::kOutcome)[TableRow(QStringLiteral("not.bmp"))],
             QStringLiteral("damaged"));
    QTest::mouseClick(form_->btnChgDir, Qt::LeftButton);
    QTest::mouseClick(form_->btnDoWork, Qt::LeftButton);
    const QStringList classic = Column(velbrin::gui::ResultsModel::kOutcome);
    const int progRow = TableRow(QStringLiteral("prog.jpg"));
    QVERIFY(progRow >= 0);
    const QString classicProg = classic[progRow];

    QTest::mouseClick(form_->xboxThorough, Qt::LeftButton);
    QVERIFY(form_->editMask->text().contains(QStringLiteral("*.png")));
    QVERIFY(Items().contains(QStringLiteral("dog.png")));
    boxes_.messages.clear();
    QTest::mouseClick(form_->btnDoWork, Qt::LeftButton);
    QCOMPARE(Column(velbrin::gui::ResultsModel::kOutcome)[TableRow(QStringLiteral("prog.jpg"))],
             QStringLiteral("damaged"));
    QVERIFY(TableRow(QStringLiteral("dog.png")) >= 0);
    QVERIFY(TableRow(QStringLiteral("in-sub.jpg")) < 0);
    // The classic rules pass the cut progressive picture; the thorough ones do not.
    QCOMPARE(classicProg, QStringLiteral("good"));

    QTest::mouseClick(form_->xboxSubfolders, Qt::LeftButton);
    QTest::mouseClick(form_->btnDoWork, Qt::LeftButton);
    const int inSub = TableRow(QStringLiteral("in-sub.jpg"));
    QVERIFY(inSub >= 0);
    QCOMPARE(Column(velbrin::gui::ResultsModel::kFolder)[inSub], QStringLiteral("sub"));
    QVERIFY(form_->memoBadResults->toPlainText().split('\n').contains(QStringLiteral("cut.jpg")));

    boxes_.messages.clear();
    DoubleClickItem(QStringLiteral("cut.jpg"));
    QCOMPARE(boxes_.messages.size(), 1);
    QVERIFY2(boxes_.messages[0].startsWith(
                 QStringLiteral("This image is damaged.\nFound a bad one: CUT.JPG")),
             qPrintable(boxes_.messages[0]));
    boxes_.messages.clear();
    DoubleClickItem(QStringLiteral("eel.jpeg"));
    QCOMPARE(boxes_.messages, QStringList{"This image appears to be good"});

    // Off again: the design's mask and answers.
    QTest::mouseClick(form_->xboxThorough, Qt::LeftButton);
    QCOMPARE(form_->editMask->text(), QStringLiteral("*.bmp;*.jpeg;*.jpg"));
    QCOMPARE(form_->FileListBox1->List().Mask(), std::string("*.bmp;*.jpeg;*.jpg"));
    boxes_.messages.clear();
    DoubleClickItem(QStringLiteral("cut.jpg"));
    QCOMPARE(boxes_.messages, QStringList{"This image appears to be good"});
}

void TfrmVelbrinTest::startOptionsTurnTheSwitchesOn() {
    form_.reset();
    velbrin::gui::WindowStart start;
    start.thorough = true;
    start.subfolders = true;
    form_ = std::make_unique<TfrmVelbrin>(nullptr, velbrin::FormatSettings{}, start);
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    QVERIFY(form_->xboxThorough->isChecked());
    QVERIFY(form_->xboxSubfolders->isChecked());
    QVERIFY(form_->editMask->text().contains(QStringLiteral("*.heic")));
    QVERIFY(Items().contains(QStringLiteral("dog.png")));
    QTest::mouseClick(form_->btnDoWork, Qt::LeftButton);
    QVERIFY(TableRow(QStringLiteral("in-sub.jpg")) >= 0);
}

void TfrmVelbrinTest::browsePicksTheDirectory() {
    boxes_.directory = start_ + "/sub";
    QTest::mouseClick(form_->btnBrowse, Qt::LeftButton);
    QVERIFY(boxes_.errors.isEmpty());
    QCOMPARE(form_->editWorkingDir->text(), QString::fromStdString(start_ + "/sub"));
    QCOMPARE(form_->FileListBox1->List().WorkingDirectory(), start_ + "/sub");
    QCOMPARE(Items(), QStringList{"in-sub.jpg"});
    // Cancelled: nothing changes.
    boxes_.directory.reset();
    QTest::mouseClick(form_->btnBrowse, Qt::LeftButton);
    QCOMPARE(form_->FileListBox1->List().WorkingDirectory(), start_ + "/sub");
}

// Ctrl+S after a scan: the HTML page, or JSON or CSV by the file's extension.
void TfrmVelbrinTest::saveReportWritesHtmlJsonAndCsv() {
    OpenWindowIn(MakeThoroughFolder());
    QTest::mouseClick(form_->xboxThorough, Qt::LeftButton);
    QTest::mouseClick(form_->btnDoWork, Qt::LeftButton);
    Activate();
    const std::string saved = qEnvironmentVariableIsSet("VELBRIN_SAVED_REPORT")
                                  ? qEnvironmentVariable("VELBRIN_SAVED_REPORT").toStdString()
                                  : *dir_ / "report.html";
    boxes_.reportFile = saved;
    QTest::keyClick(form_.get(), Qt::Key_S, Qt::ControlModifier);
    QVERIFY(boxes_.errors.isEmpty());
    QVERIFY(boxes_.reportStart.ends_with("/velbrin.html"));
    QFile page(QString::fromStdString(saved));
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(page.readAll());
    QVERIFY(html.startsWith(QStringLiteral("<!DOCTYPE html>")));
    QVERIFY(html.contains(
        QStringLiteral("1 good, 3 damaged, 0 suspicious, 0 unreadable, 0 not checked. 4 files.")));
    QVERIFY(html.contains(QStringLiteral("<p class=\"name\">cut.jpg</p>")));
    QVERIFY(html.contains(QStringLiteral("alt=\"what decodes of cut.jpg\"")));
    QVERIFY(html.contains(QStringLiteral("<dt>Options</dt><dd>thorough rules</dd>")));
    QVERIFY(!html.contains(QStringLiteral("sound.heic")));

    boxes_.reportFile = *dir_ / "report.JSON";
    QTest::mouseClick(form_->btnSaveReport, Qt::LeftButton);
    QFile json(QString::fromStdString(*boxes_.reportFile));
    QVERIFY(json.open(QIODevice::ReadOnly));
    const QJsonObject object = QJsonDocument::fromJson(json.readAll()).object();
    QCOMPARE(object.value(QStringLiteral("tested")).toInt(), 4);
    QCOMPARE(object.value(QStringLiteral("files")).toArray().size(), 4);
    QCOMPARE(object.value(QStringLiteral("files")).toArray()[2].toObject().value("name").toString(),
             QStringLiteral("sound.heic"));
    // Judged by the thorough rules, it says so as velbrin-scan does: each file's outcome and a
    // path that opens from anywhere, and the count of each outcome.
    const QJsonObject heic = object.value(QStringLiteral("files")).toArray()[2].toObject();
    QCOMPARE(heic.value("outcome").toString(), QStringLiteral("good"));
    QCOMPARE(
        heic.value("path").toString(),
        QString::fromStdString(form_->FileListBox1->List().WorkingDirectory() + "/sound.heic"));
    QCOMPARE(object.value(QStringLiteral("outcomes")).toObject().value("damaged").toInt(), 3);
    QCOMPARE(object.value(QStringLiteral("outcomes")).toObject().value("good").toInt(), 1);

    boxes_.reportFile = *dir_ / "report.csv";
    QTest::mouseClick(form_->btnSaveReport, Qt::LeftButton);
    QFile csv(QString::fromStdString(*boxes_.reportFile));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(csv.readAll()).split(QStringLiteral("\r\n"));
    QCOMPARE(lines.first(), QStringLiteral("name,good,error,detail,intact"));
    QCOMPARE(lines.size(), 6);  // the header, four files and the empty end
    QVERIFY(lines[3].startsWith(QStringLiteral("sound.heic,true,")));

    // A file that cannot be written: the Error box says so.
    boxes_.reportFile = *dir_ / "no/such/folder/report.html";
    QTest::mouseClick(form_->btnSaveReport, Qt::LeftButton);
    QCOMPARE(boxes_.errors.size(), 1);
    QVERIFY2(boxes_.errors[0].startsWith(QStringLiteral("cannot write ")),
             qPrintable(boxes_.errors[0]));
}

// A name, folder or failure text that looks like markup is shown in its tool tip as the
// characters it holds, however the tool tip reads its text.
void TfrmVelbrinTest::tableToolTipsShowNamesAsText() {
    velbrin::gui::ResultsModel model(nullptr);
    velbrin::gui::ResultRow row;
    row.item = {"<img src=x onerror=alert(1)> & co.jpg", "<img src=x onerror=alert(1)> & co.jpg",
                "/pics/<u>x<u>/<img src=x onerror=alert(1)> & co.jpg"};
    row.verdict.good = false;
    row.verdict.error = "Found a bad one: <B>BOLD</B> & CO.JPG";
    row.verdict.detail = "<script>alert(1)</script>";
    model.Append({row});
    const auto shown = [&](velbrin::gui::ResultsModel::Column column) {
        QTextDocument page;
        page.setHtml(model.data(model.index(0, column), Qt::ToolTipRole).toString());
        return page.toPlainText();
    };
    using Model = velbrin::gui::ResultsModel;
    QCOMPARE(shown(Model::kName), QStringLiteral("<img src=x onerror=alert(1)> & co.jpg"));
    QCOMPARE(shown(Model::kFolder), QStringLiteral("/pics/<u>x<u>"));
    QCOMPARE(shown(Model::kReason), QStringLiteral("Found a bad one: <B>BOLD</B> & CO.JPG"));
    QCOMPARE(shown(Model::kDetail), QStringLiteral("<script>alert(1)</script>"));
}

// The context menu of a row: its commands, chosen as a user chooses them.
void TfrmVelbrinTest::contextMenuCopiesAndOpens() {
    QTest::mouseClick(form_->btnDoWork, Qt::LeftButton);
    QStringList launched;
    form_->SetLauncher([&](const QString& program, const QString& argument) {
        launched << program + QLatin1Char(' ') + argument;
    });
    const auto choose = [&](const QString& name, const QString& command) {
        QTimer::singleShot(50, [command] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr) return;
            for (QAction* action : menu->actions()) {
                if (action->text() == command) {
                    menu->setActiveAction(action);
                    QTest::keyClick(menu, Qt::Key_Return);
                    return;
                }
            }
            menu->close();
        });
        QTableView* table = form_->tblResults;
        const QRect rect = table->visualRect(table->model()->index(TableRow(name), 0));
        QContextMenuEvent event(QContextMenuEvent::Mouse, rect.center(),
                                table->viewport()->mapToGlobal(rect.center()));
        QApplication::sendEvent(table->viewport(), &event);
    };
    choose(QStringLiteral("cut.jpg"), QStringLiteral("Copy Path"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromStdString(start_ + "/cut.jpg"));
    choose(QStringLiteral("cut.jpg"), QStringLiteral("Open Containing Folder"));
    choose(QStringLiteral("eel.jpeg"), QStringLiteral("Open Picture"));
    QCOMPARE(launched, (QStringList{QString::fromStdString("xdg-open " + start_),
                                    QString::fromStdString("xdg-open " + start_ + "/eel.jpeg")}));

    // A name that is not UTF-8 reaches the desktop's programs as a file: URI that keeps its
    // bytes, and the clipboard holds that URI beside the name as the window shows it.
    vt::WriteFile(*dir_ / "caf\xe9.jpg", CutOffJpeg());
    QTest::mouseClick(form_->btnChgDir, Qt::LeftButton);
    QTest::mouseClick(form_->btnDoWork, Qt::LeftButton);
    launched.clear();
    const QString shown = QString::fromUtf8("caf\xef\xbf\xbd.jpg");
    choose(shown, QStringLiteral("Open Picture"));
    const QByteArray uri =
        "file://" + QByteArray::fromStdString(start_).toPercentEncoding("/") + "/caf%E9.jpg";
    QCOMPARE(launched, QStringList{QStringLiteral("xdg-open ") + QString::fromLatin1(uri)});
    choose(shown, QStringLiteral("Copy Path"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromStdString(start_) + "/" + shown);
    QCOMPARE(QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("text/uri-list")),
             uri + "\r\n");
}

// The file dialog, opened and closed, leaves no QtProject.conf in the user's configuration, nor
// anywhere else Qt might keep settings.
void TfrmVelbrinTest::noSettingsFileIsReadOrWritten() {
    const vt::TempDir home;
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(home.path()));
    {
        QFileDialog dialog(form_.get(), QStringLiteral("Choose a Directory"),
                           QString::fromStdString(start_));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.reject();
    }
    qunsetenv("XDG_CONFIG_HOME");
    QVERIFY(QDir(QString::fromStdString(home.path()))
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                .isEmpty());
    QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
    QVERIFY(settings.fileName().startsWith(QLatin1String(velbrin::gui::kNoSettingsFolder)));
    settings.setValue(QStringLiteral("probe"), 1);
    settings.sync();
    QCOMPARE(settings.status(), QSettings::AccessError);
    QVERIFY(!QFile::exists(settings.fileName()));
}

// `velbrin --cache`: the scan's verdicts go to the cache file, and the next scan gives the same
// results from it.
void TfrmVelbrinTest::cacheKeepsTheVerdictsOfAScan() {
    form_.reset();
    velbrin::gui::WindowStart start;
    start.cache.use = true;
    start.cache.file = *dir_ / "verdicts.sqlite";
    form_ = std::make_unique<TfrmVelbrin>(nullptr, velbrin::FormatSettings{}, start);
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    // The files must be older than the cache's freshness window to be stored: a day old.
    for (const char* name : {"ant.bmp", "bee.gif", "Cat.JPG", "cut.jpg", "eel.jpeg", "not.bmp"}) {
        const auto path = std::filesystem::path(start_) / name;
        std::filesystem::last_write_time(
            path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24));
    }
    QTest::mouseClick(form_->btnDoWork, Qt::LeftButton);
    QCOMPARE(boxes_.messages,
             QStringList{"3 Good Images. 3 Images would not load. 6 Total Tested Images."});
    QVERIFY(QFileInfo(QString::fromStdString(start.cache.file)).size() > 0);
    const QString first = form_->memoBadResults->toPlainText();
    const QStringList outcomes = Column(velbrin::gui::ResultsModel::kOutcome);
    QTest::mouseClick(form_->btnDoWork, Qt::LeftButton);
    QCOMPARE(boxes_.messages.size(), 2);
    QCOMPARE(boxes_.messages[1], boxes_.messages[0]);
    QCOMPARE(form_->memoBadResults->toPlainText(), first);
    QCOMPARE(Column(velbrin::gui::ResultsModel::kOutcome), outcomes);
}

int main(int argc, char* argv[]) {
    // Has to exist before any widget is made, and InitApplication runs before the tests so that
    // every window is made after it.
    QApplication application(argc, argv);
    velbrin::gui::InitApplication(application);
    TfrmVelbrinTest test;
    // Gives 0 when every test passed and another number when one failed, which becomes the
    // program's exit code.
    return QTest::qExec(&test, argc, argv);
}

#include "velbrin_window_test.moc"
