// The main window under QtTest: real clicks and keys on a fresh window over a temporary
// directory of pictures.

#include <sys/stat.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "controls.h"
#include "dialogs.h"
#include "errors.h"
#include "file_list.h"
#include "formats.h"
#include "jpeg_builder.h"
#include "jpeg_image.h"
#include "velbrin_main.h"

namespace vt = velbrin::testing;
using velbrin::gui::TfrmVelbrin;

namespace {

// Sees what the window would show, without anyone clicking.
class RecordingDialogs : public velbrin::gui::IDialogs {
public:
    void ShowMessage(QWidget*, const QString& text) override { messages << text; }
    void ShowError(QWidget*, const QString& text) override { errors << text; }
    QStringList messages;
    QStringList errors;
};

// A picture whose bottom rows never arrived: a good JPEG cut off in the middle of its data, so
// its header reads but the missing rows decode as mid-gray.
std::vector<uint8_t> CutOffJpeg() {
    std::vector<uint8_t> bytes = vt::SolidJpeg(16, 64, {200, 100, 50});
    const size_t scan = vt::FindMarker(bytes, 0xDA);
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
        if (box == nullptr) return;
        poll->deleteLater();
        poll->stop();
        seen.seen = true;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        for (QAbstractButton* button : box->buttons()) seen.buttons << button->text();
        QTest::keyClick(box, key);
        seen.closedByKey = !box->isVisible();
        QTimer::singleShot(2000, [] {
            if (QWidget* still = QApplication::activeModalWidget()) still->close();
        });
    });
    poll->start();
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
    void doubleClickWithoutCurrentItemDoesNothing();
    void doubleClickBelowTheItemsAnswersForTheCurrentItem();

    void resultsBoxKeepsTheScansBytesUntilEdited();
    void editBoxKeepsTheBytesOfItsDirectory();

private:
    int Row(const QString& name) const;
    QStringList Items() const;
    QStringList ShownItems() const;
    void ClickItem(const QString& name, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void DoubleClickItem(const QString& name);
    void ClearEdit(QLineEdit* edit);
    void Activate();

    std::unique_ptr<vt::TempDir> dir_;
    std::unique_ptr<vt::ScopedCurrentDir> cwd_;
    std::string start_;
    std::unique_ptr<TfrmVelbrin> form_;
    RecordingDialogs boxes_;
    velbrin::gui::IDialogs* previousBoxes_ = nullptr;
};

void TfrmVelbrinTest::init() {
    dir_ = std::make_unique<vt::TempDir>();
    const auto good = vt::SolidJpeg(16, 16, {200, 100, 50});
    vt::WriteFile(*dir_ / "ant.bmp", {});  // an empty bitmap file loads
    vt::WriteFile(*dir_ / "bee.gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0});
    vt::WriteFile(*dir_ / "Cat.JPG", good);
    vt::WriteFile(*dir_ / "cut.jpg", CutOffJpeg());
    vt::WriteFile(*dir_ / "eel.jpeg", good);
    vt::WriteFile(*dir_ / "not.bmp", {'n', 'o', 't', ' ', 'a', ' ', 'b', 'i', 't', 'm', 'a', 'p'});
    vt::WriteFile(*dir_ / "dog.png", {0x89, 'P', 'N', 'G'});
    QDir(QString::fromStdString(dir_->path())).mkdir(QStringLiteral("sub"));
    vt::WriteFile(*dir_ / "sub/in-sub.jpg", good);
    cwd_ = std::make_unique<vt::ScopedCurrentDir>(dir_->path());
    // The directory as the system reports it (the temporary directory may be reached through a
    // symbolic link).
    start_ = QDir::currentPath().toStdString();

    boxes_ = {};
    previousBoxes_ = velbrin::gui::SetDialogs(&boxes_);
    form_ = std::make_unique<TfrmVelbrin>();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
}

void TfrmVelbrinTest::cleanup() {
    form_.reset();
    velbrin::gui::SetDialogs(previousBoxes_);
    cwd_.reset();
    dir_.reset();
}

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

int TfrmVelbrinTest::Row(const QString& name) const { return ShownItems().indexOf(name); }

void TfrmVelbrinTest::ClickItem(const QString& name, Qt::KeyboardModifiers modifiers) {
    velbrin::gui::TFileListBox* list = form_->FileListBox1;
    const QRect rect = list->visualRect(list->model()->index(Row(name), 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, rect.center());
}

// What the system sends for a double-click: press and release, then the double-click and its
// release.
void TfrmVelbrinTest::DoubleClickItem(const QString& name) {
    velbrin::gui::TFileListBox* list = form_->FileListBox1;
    const QRect rect = list->visualRect(list->model()->index(Row(name), 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

void TfrmVelbrinTest::ClearEdit(QLineEdit* edit) {
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Backspace);
    QCOMPARE(edit->text(), QString());
}

void TfrmVelbrinTest::Activate() {
    QApplication::setActiveWindow(form_.get());
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
}

void TfrmVelbrinTest::startShowsTheDirectoryAndTheTwoBoxes() {
    const QStringList expected{"ant.bmp", "bee.gif", "Cat.JPG", "cut.jpg", "eel.jpeg", "not.bmp"};
    QCOMPARE(Items(), expected);
    QCOMPARE(ShownItems(), expected);
    QCOMPARE(form_->editMask->text(), QStringLiteral("*.bmp;*.jpeg;*.jpg"));
    QCOMPARE(form_->editWorkingDir->text(), QDir::currentPath());
    QCOMPARE(form_->FileListBox1->List().WorkingDirectory(), QDir::currentPath().toStdString());
    QCOMPARE(form_->FileListBox1->List().Mask(), std::string("*.bmp;*.gif;*.jpeg;*.jpg"));
    QCOMPARE(form_->memoBadResults->toPlainText(), QString());
    QVERIFY(!form_->xboxInOneLine->isChecked());
    QVERIFY(boxes_.messages.isEmpty());
    QVERIFY(boxes_.errors.isEmpty());
}

void TfrmVelbrinTest::listIsReadWhenFirstShownAndClosingAsksNothing() {
    TfrmVelbrin second;
    QCOMPARE(second.editWorkingDir->text(), QDir::currentPath());
    QCOMPARE(second.FileListBox1->List().Count(), 0);
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    QCOMPARE(second.FileListBox1->List().Count(), 6);
    QVERIFY(second.close());
    QVERIFY(!second.isVisible());
    QVERIFY(boxes_.messages.isEmpty());
    QVERIFY(boxes_.errors.isEmpty());
}

void TfrmVelbrinTest::controlsHaveTheirPlacesCaptionsAndSettings() {
    QCOMPARE(form_->windowTitle(), QStringLiteral("Velbrin"));
    QCOMPARE(form_->size(), QSize(308, 477));
    struct Control {
        QWidget* widget;
        const char* name;
        QRect rect;
    };
    const Control controls[] = {
        {form_->btnDoWork, "btnDoWork", {152, 113, 147, 25}},
        {form_->FileListBox1, "FileListBox1", {0, 0, 145, 477}},
        {form_->editWorkingDir, "editWorkingDir", {152, 8, 147, 21}},
        {form_->btnChgDir, "btnChgDir", {152, 56, 147, 25}},
        {form_->editMask, "editMask", {152, 32, 146, 21}},
        {form_->Image1, "Image1", {160, 152, 0, 0}},
        {form_->memoBadResults, "memoBadResults", {152, 184, 151, 288}},
        {form_->btnALL, "btnALL", {152, 88, 75, 25}},
        {form_->btnNone, "btnNone", {224, 88, 75, 25}},
    };
    for (const Control& c : controls) {
        QCOMPARE(c.widget->objectName(), QString::fromLatin1(c.name));
        QCOMPARE(c.widget->geometry(), c.rect);
        QCOMPARE(form_->findChild<QWidget*>(QString::fromLatin1(c.name)), c.widget);
    }
    // The label and the check box are at least as wide as designed, and as wide as their
    // captions.
    for (QWidget* captioned :
         {static_cast<QWidget*>(form_->Label1), static_cast<QWidget*>(form_->xboxInOneLine)}) {
        QVERIFY(captioned->width() >= captioned->sizeHint().width());
    }
    QCOMPARE(form_->xboxInOneLine->objectName(), QStringLiteral("xboxInOneLine"));
    QCOMPARE(form_->xboxInOneLine->pos(), QPoint(154, 144));
    QVERIFY(form_->xboxInOneLine->width() >= 148);
    QCOMPARE(form_->xboxInOneLine->height(), 17);
    QCOMPARE(form_->Label1->objectName(), QStringLiteral("Label1"));
    QCOMPARE(form_->Label1->pos(), QPoint(152, 168));
    QVERIFY(form_->Label1->width() >= 46);
    QCOMPARE(form_->Label1->height(), 13);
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
    QCOMPARE(form_->memoBadResults->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(form_->memoBadResults->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(form_->memoBadResults->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(!form_->memoBadResults->isReadOnly());
    QCOMPARE(form_->Label1->focusPolicy(), Qt::NoFocus);
    QCOMPARE(form_->Image1->focusPolicy(), Qt::NoFocus);
}

void TfrmVelbrinTest::scanRecordsBadFilesAndShowsSummary_data() {
    QTest::addColumn<bool>("oneLine");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<std::string>("text");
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
    if (oneLine) QTest::mouseClick(form_->xboxInOneLine, Qt::LeftButton);
    QCOMPARE(form_->xboxInOneLine->isChecked(), oneLine);

    QTest::mouseClick(form_->btnDoWork, Qt::LeftButton);

    QCOMPARE(boxes_.messages,
             QStringList{"3 Good Images. 3 Images would not load. 6 Total Tested Images."});
    QCOMPARE(form_->memoBadResults->toPlainText(), shown);
    velbrin::gui::MemoTextBox results(*form_->memoBadResults);
    QCOMPARE(results.Text(), text);
    // The last picture that loaded stays in the Hidden picture holder: eel.jpeg, then not.bmp
    // failed.
    QVERIFY(form_->Image1->Picture().Graphic() != nullptr);
    QCOMPARE(form_->Image1->Picture().Graphic()->KindName(), "TJPEGImage");
}

void TfrmVelbrinTest::scanOfTwoSelectedItemsTestsThemAlone() {
    ClickItem(QStringLiteral("bee.gif"));
    ClickItem(QStringLiteral("eel.jpeg"), Qt::ControlModifier);
    const velbrin::FileList& list = form_->FileListBox1->List();
    QCOMPARE(list.SelectedCount(), 2);
    QVERIFY(list.Selected(1));
    QVERIFY(list.Selected(4));

    QTest::mouseClick(form_->btnDoWork, Qt::LeftButton);

    QCOMPARE(boxes_.messages,
             QStringList{"1 Good Images. 1 Images would not load. 2 Total Tested Images."});
    QCOMPARE(form_->memoBadResults->toPlainText(), QStringLiteral("bee.gif\n"));
    QCOMPARE(list.SelectedCount(), 2);
}

void TfrmVelbrinTest::enterRightAfterStartRunsTheScan() {
    Activate();
    QCOMPARE(QApplication::focusWidget(), form_->btnDoWork);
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
    QTest::newRow("check box") << "xboxInOneLine" << 1;
    QTest::newRow("Change Directory/Mask itself") << "btnChgDir" << 1;
    QTest::newRow("All") << "btnALL" << 0;
    QTest::newRow("None") << "btnNone" << 0;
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
    const QStringList order{"btnDoWork",     "FileListBox1",   "editWorkingDir", "btnChgDir",
                            "editMask",      "memoBadResults", "btnALL",         "btnNone",
                            "xboxInOneLine", "btnDoWork"};
    QCOMPARE(QApplication::focusWidget()->objectName(), order.first());
    for (qsizetype i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), order[i]);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("xboxInOneLine"));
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
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

void TfrmVelbrinTest::errorBoxShowsTheErrorWithItsFullStop() {
    velbrin::gui::SetDialogs(nullptr);  // the real boxes
    ClearEdit(form_->editWorkingDir);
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
    velbrin::gui::RunEventHandler(form_.get(), [] { throw velbrin::EInOutError(2); });
    velbrin::gui::RunEventHandler(
        form_.get(), [] { throw velbrin::EListError("List index out of bounds (7)"); });
    velbrin::gui::RunEventHandler(form_.get(), [] { throw std::bad_alloc(); });
    velbrin::gui::RunEventHandler(form_.get(), [&] { after = true; });
    QVERIFY(after);
    QCOMPARE(boxes_.errors,
             (QStringList{"File not found.", "List index out of bounds (7)", "Out of memory."}));
    QVERIFY(boxes_.messages.isEmpty());
}

void TfrmVelbrinTest::anchorsFollowAResize_data() {
    QTest::addColumn<QSize>("client");
    QTest::newRow("larger") << QSize(608, 777);
    QTest::newRow("smaller") << QSize(290, 400);
}

void TfrmVelbrinTest::anchorsFollowAResize() {
    QFETCH(QSize, client);
    form_->resize(client);
    QTRY_COMPARE(form_->size(), client);
    const int dx = client.width() - 308;
    const int dy = client.height() - 477;
    QCOMPARE(form_->FileListBox1->geometry(), QRect(0, 0, 145, client.height()));
    QCOMPARE(form_->editWorkingDir->geometry(), QRect(152, 8, 147 + dx, 21));
    QCOMPARE(form_->editMask->geometry(), QRect(152, 32, 146 + dx, 21));
    QCOMPARE(form_->memoBadResults->geometry(), QRect(152, 184, 151 + dx, 288 + dy));
    QCOMPARE(form_->btnDoWork->geometry(), QRect(152, 113, 147, 25));
    QCOMPARE(form_->btnChgDir->geometry(), QRect(152, 56, 147, 25));
    QCOMPARE(form_->btnALL->geometry(), QRect(152, 88, 75, 25));
    QCOMPARE(form_->btnNone->geometry(), QRect(224, 88, 75, 25));
    QCOMPARE(form_->xboxInOneLine->pos(), QPoint(154, 144));
    QCOMPARE(form_->xboxInOneLine->height(), 17);
    QCOMPARE(form_->Label1->pos(), QPoint(152, 168));
    QCOMPARE(form_->Image1->geometry(), QRect(160, 152, 0, 0));
}

// The first press right after start applies the mask box's mask: the GIF file goes. A second
// press changes nothing, so a file added meanwhile stays unlisted.
void TfrmVelbrinTest::firstPressAppliesTheMaskBoxAndASecondReadsNothing() {
    QTest::mouseClick(form_->btnChgDir, Qt::LeftButton);
    const QStringList withoutGif{"ant.bmp", "Cat.JPG", "cut.jpg", "eel.jpeg", "not.bmp"};
    QCOMPARE(Items(), withoutGif);
    QCOMPARE(ShownItems(), withoutGif);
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
    QCOMPARE(form_->editMask->text(), QString());
    QVERIFY(boxes_.errors.isEmpty());
}

void TfrmVelbrinTest::directoryBoxKeepsARelativePathThatWasApplied() {
    ClearEdit(form_->editWorkingDir);
    QTest::keyClicks(form_->editWorkingDir, QStringLiteral("sub"));
    QTest::keyClick(form_->editWorkingDir, Qt::Key_Return);
    QCOMPARE(form_->FileListBox1->List().WorkingDirectory(), start_ + "/sub");
    QCOMPARE(Items(), QStringList{"in-sub.jpg"});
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
    ClickItem(QStringLiteral("cut.jpg"));
    ClickItem(QStringLiteral("eel.jpeg"), Qt::ControlModifier);
    QTest::mouseClick(form_->findChild<QPushButton*>(button), Qt::LeftButton);
    QCOMPARE(form_->FileListBox1->List().SelectedCount(), selected);
    QCOMPARE(form_->FileListBox1->selectionModel()->selectedRows().size(), selected);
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
    ClickItem(QStringLiteral("Cat.JPG"));
    ClickItem(QStringLiteral("eel.jpeg"), Qt::ControlModifier);
    DoubleClickItem(name);
    QCOMPARE(boxes_.messages, QStringList{answer});
    const velbrin::gui::TFileListBox* list = form_->FileListBox1;
    // The first click of the double-click selected that item alone and made it current.
    QCOMPARE(list->List().CurrentItem(), Row(name));
    QCOMPARE(list->List().SelectedCount(), 1);
    QVERIFY(list->List().Selected(Row(name)));
    QCOMPARE(form_->memoBadResults->toPlainText(), QString());
}

void TfrmVelbrinTest::cutOffJpegIsGoodToTheDoubleClickAndBadToTheScan() {
    DoubleClickItem(QStringLiteral("cut.jpg"));
    QCOMPARE(boxes_.messages, QStringList{"This image appears to be good"});
    QTest::mouseClick(form_->btnDoWork, Qt::LeftButton);
    QCOMPARE(boxes_.messages.last(),
             QStringLiteral("0 Good Images. 1 Images would not load. 1 Total Tested Images."));
    QCOMPARE(form_->memoBadResults->toPlainText(), QStringLiteral("cut.jpg\n"));
}

// Four-component pictures cut off in their data are bad to the scan, as velbrin-scan finds them;
// the same pictures whole are good.
void TfrmVelbrinTest::cutOffCmykAndYcckJpegsAreBadToTheScan() {
    std::filesystem::create_directories(*dir_ / "four");
    for (const auto color : {vt::JpegSpec::Color::Cmyk, vt::JpegSpec::Color::Ycck}) {
        vt::JpegSpec recipe;
        recipe.width = 32;
        recipe.height = 64;
        recipe.color = color;
        recipe.k = 40;
        recipe.pixel = [](int x, int y) {
            return vt::Rgb{static_cast<uint8_t>(x * 8), static_cast<uint8_t>(y * 4), 90};
        };
        const std::vector<uint8_t> whole = vt::EncodeJpeg(recipe);
        const size_t scan = vt::FindMarker(whole, 0xDA);
        const std::vector<uint8_t> cut(
            whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>((scan + whole.size()) / 2));
        const std::string name = color == vt::JpegSpec::Color::Cmyk ? "cmyk" : "ycck";
        vt::WriteFile(*dir_ / ("four/" + name + "-cut.jpg"), cut);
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
    emit form_->FileListBox1->DblClick();
    QVERIFY(boxes_.messages.isEmpty());
    QVERIFY(boxes_.errors.isEmpty());
}

void TfrmVelbrinTest::doubleClickBelowTheItemsAnswersForTheCurrentItem() {
    velbrin::gui::TFileListBox* list = form_->FileListBox1;
    ClickItem(QStringLiteral("ant.bmp"));
    const int lastRow = list->model()->rowCount() - 1;
    const QPoint below =
        list->visualRect(list->model()->index(lastRow, 0)).bottomLeft() + QPoint(20, 30);
    QVERIFY(list->viewport()->rect().contains(below));
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, below);
    QCOMPARE(boxes_.messages, QStringList{QStringLiteral("This image appears to be good")});
}

void TfrmVelbrinTest::resultsBoxKeepsTheScansBytesUntilEdited() {
    velbrin::gui::MemoTextBox results(*form_->memoBadResults);
    const std::string latin1Name = "caf\xE9.jpg";  // not UTF-8: shown with a replacement mark
    results.Clear();
    results.AppendLine("a.jpg");
    results.AppendLine(latin1Name);
    QCOMPARE(results.Text(), "a.jpg\r\n" + latin1Name + "\r\n");
    results.SetText(results.Text() + "b.bmp;");
    results.Flush();
    QCOMPARE(results.Text(), "a.jpg\r\n" + latin1Name + "\r\nb.bmp;");
    QCOMPARE(form_->memoBadResults->toPlainText(), QStringLiteral("a.jpg\ncaf\uFFFD.jpg\nb.bmp;"));
    // Once the user types, the box's text is what it shows.
    form_->memoBadResults->setFocus();
    form_->memoBadResults->moveCursor(QTextCursor::End);
    QTest::keyClick(form_->memoBadResults, Qt::Key_Return);
    QTest::keyClicks(form_->memoBadResults, QStringLiteral("x"));
    QCOMPARE(results.Text(), std::string("a.jpg\r\ncaf\xEF\xBF\xBD.jpg\r\nb.bmp;\r\nx"));
    results.AppendLine("c.gif");
    QCOMPARE(results.Text(), std::string("a.jpg\r\ncaf\xEF\xBF\xBD.jpg\r\nb.bmp;\r\nxc.gif\r\n"));
}

// A directory whose name is not UTF-8 is shown with a replacement mark, yet applying the
// untouched directory box still names that very directory.
void TfrmVelbrinTest::editBoxKeepsTheBytesOfItsDirectory() {
    const std::string latin1 = start_ + "/caf\xE9";
    QCOMPARE(::mkdir(latin1.c_str(), 0700), 0);
    vt::WriteFile(latin1 + "/x.jpg", {});
    form_.reset();
    vt::ScopedCurrentDir inside(latin1);
    form_ = std::make_unique<TfrmVelbrin>();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    QCOMPARE(form_->editWorkingDir->text(), QString::fromStdString(start_) + "/caf\uFFFD");
    QCOMPARE(form_->editWorkingDir->Bytes(), latin1);
    QTest::mouseClick(form_->btnChgDir, Qt::LeftButton);
    QVERIFY(boxes_.errors.isEmpty());
    QCOMPARE(form_->FileListBox1->List().WorkingDirectory(), latin1);
    QCOMPARE(Items(), QStringList{"x.jpg"});
    form_.reset();
}

int main(int argc, char* argv[]) {
    velbrin::RegisterJpegImageFormat();
    QApplication application(argc, argv);
    velbrin::gui::InitApplication(application);
    TfrmVelbrinTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "velbrin_window_test.moc"
