/*
 * Tests the list of files that match a mask in a working directory, using real files in a
 * temporary one. CreateHandle does the first reading; after that a new mask, a new directory or
 * ReadDirectory reads again, and a completed reading replaces the items, the selection and the
 * current item. The list also moves the current directory of the whole process, so the fixture
 * starts each test in its own directory. Listing through a directory descriptor must give the same
 * items. Refusals are checked by exception and by the state they leave behind.
 */
#include "listing/file_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/platform.h"
#include "support/jpeg_builder.h"

namespace velbrin {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ScopedCurrentDir;
using ::testing::StrEq;
using testing::TempDir;
using ::testing::ThrowsMessage;

std::vector<std::string> Items(const FileList& list) {
    std::vector<std::string> items;
    for (int i = 0; i < list.Count(); ++i) items.push_back(list.Item(i));
    return items;
}

std::string Cwd() { return fs::current_path().string(); }

// ---- The list over a temporary directory ---------------------------------------------------

class FileListTest : public ::testing::Test {
protected:
    TempDir temp;
    // Resolved through links, because the tests compare it with the paths the system reports for
    // the current directory.
    const std::string root = fs::canonical(temp.path()).string();
    // Declared last, so it is set up once the directory exists and is undone before the directory
    // object goes.
    ScopedCurrentDir inRoot{root};

    // One byte of content will do, as most tests look at names alone. A subdirectory in the name
    // has to be made with MakeDir first.
    void Touch(const std::string& name) { testing::WriteFile(root + "/" + name, {'x'}); }
    void MakeDir(const std::string& name) { fs::create_directories(root + "/" + name); }
};

TEST_F(FileListTest, ListsMatchingPlainFilesSortedWithoutRegardToCase) {
    for (const char* name : {"ant.bmp", "bee.gif", "Cat.JPG", "dog.png", "eel.jpeg", ".hid.jpg"}) {
        Touch(name);
    }
    MakeDir("sub.jpg");
    FileList list;
    EXPECT_EQ(list.WorkingDirectory(), root);
    EXPECT_EQ(list.Mask(), "*.bmp;*.gif;*.jpeg;*.jpg");
    EXPECT_EQ(list.Count(), 0);  // nothing is read before the handle exists

    list.CreateHandle();
    // Byte order would put Cat.JPG first, since "C" sorts below "a". Missing are dog.png, which no
    // pattern matches, .hid.jpg, whose name starts with a dot, and sub.jpg, a directory.
    EXPECT_THAT(Items(list), ElementsAre("ant.bmp", "bee.gif", "Cat.JPG", "eel.jpeg"));
    EXPECT_EQ(list.CurrentItem(), -1);
    EXPECT_EQ(list.SelectedCount(), 0);
    EXPECT_EQ(Cwd(), root);
}

TEST_F(FileListTest, PlainFilesAreRegularFilesAndLinksToThem) {
    Touch("ant.jpg");
    Touch("ro.jpg");
    ::chmod((root + "/ro.jpg").c_str(), 0444);
    MakeDir("sub");
    ASSERT_EQ(::mkfifo((root + "/pipe.jpg").c_str(), 0644), 0);
    fs::create_symlink("ant.jpg", root + "/link.jpg");
    fs::create_symlink("sub", root + "/dirlink.jpg");
    fs::create_symlink("missing", root + "/dead.jpg");
    fs::create_symlink("ant.jpg", root + "/.hiddenlink.jpg");
    // A name that is not UTF-8 is kept byte for byte and opens as listed.
    const std::string latin1 = "caf\xE9.jpg";
    testing::WriteFile(root + "/" + latin1, {'L', '1'});

    FileList list;
    list.CreateHandle();
    // A link is judged by its target, so the ones to a directory and to nothing are left out, as
    // is the pipe. It is hidden by its own name, though: .hiddenlink.jpg is missing although
    // ant.jpg is shown.
    EXPECT_THAT(Items(list), ElementsAre("ant.jpg", latin1, "link.jpg", "ro.jpg"));
    EXPECT_EQ(testing::ReadFile(list.Item(1)), (std::vector<uint8_t>{'L', '1'}));
}

TEST_F(FileListTest, OrderDoesNotDependOnThePatternOrder) {
    for (const char* name : {"Bee.jpg", "ant.bmp", "cat.jpeg"}) Touch(name);
    for (const char* mask : {"*.jpg;*.bmp;*.jpeg", "*.jpeg;*.bmp;*.jpg", "*.bmp;*.jpeg;*.jpg"}) {
        FileList list(mask);
        list.CreateHandle();
        EXPECT_THAT(Items(list), ElementsAre("ant.bmp", "Bee.jpg", "cat.jpeg")) << mask;
    }
}

TEST_F(FileListTest, FileMatchingTwoPatternsIsListedTwiceInAdjacentRows) {
    for (const char* name : {"a.jpg", "apple.png", "b.jpg", "A.JPG"}) Touch(name);
    // Matching ignores case, so a.jpg and A.JPG each match both patterns, while b.jpg matches only
    // the first and apple.png only the second. Four files make six rows, ordered by name and not
    // by pattern.
    FileList list("*.jpg;a*");
    list.CreateHandle();
    // a.jpg and A.JPG are two files here; names equal but for case keep a fixed order.
    EXPECT_THAT(Items(list), ElementsAre("A.JPG", "A.JPG", "a.jpg", "a.jpg", "apple.png", "b.jpg"));
}

TEST_F(FileListTest, MasksWithEmptyPatternsAndBlanks) {
    for (const char* name : {"a.bmp", "c.jpg", " b.jpg", "d.gif"}) Touch(name);
    // Blanks are part of a pattern and are not trimmed: " *.jpg" finds only the name that starts
    // with a blank, and "*.gif " wants a name that ends in one. Empty patterns match nothing.
    const struct {
        const char* mask;
        std::vector<std::string> items;
    } cases[] = {
        {"", {}},
        {";", {}},
        {"*.bmp;", {"a.bmp"}},
        {";;*.bmp;;", {"a.bmp"}},
        {"*.bmp; *.jpg", {" b.jpg", "a.bmp"}},
        {"*.bmp;*.jpg", {" b.jpg", "a.bmp", "c.jpg"}},
        {"*.gif ", {}},
    };
    for (const auto& c : cases) {
        FileList list(c.mask);
        list.CreateHandle();
        EXPECT_EQ(Items(list), c.items) << "mask \"" << c.mask << "\"";
    }
}

TEST_F(FileListTest, PatternWithADirectoryPartListsBareNamesOfThatDirectory) {
    Touch("top.jpg");
    MakeDir("sub/deeper");
    for (const char* name : {"sub/one.jpg", "sub/Two.JPG", "sub/three.png", "sub/deeper/x.jpg"}) {
        Touch(name);
    }
    FileList list("sub/*.jpg;*.jpg");
    list.CreateHandle();
    // The rows of both directories are sorted together, and a row does not tell which directory
    // its file came from.
    EXPECT_THAT(Items(list), ElementsAre("one.jpg", "top.jpg", "Two.JPG"));

    list.SetMask(root + "/sub/deeper/*");
    EXPECT_THAT(Items(list), ElementsAre("x.jpg"));
    // A directory that does not exist gives no rows and no error, and neither does a pattern that
    // ends at the slash.
    list.SetMask("nope/*.jpg;sub/");
    EXPECT_THAT(Items(list), IsEmpty());
    EXPECT_EQ(Cwd(), root);
}

// Listing a directory through its descriptor gives the File list's items for every mask, and
// leaves the current directory where it was: elsewhere.
TEST_F(FileListTest, ListPlainFilesThroughADescriptorGivesTheListsItems) {
    for (const char* name :
         {"ant.bmp", "Cat.JPG", "eel.jpeg", ".hid.jpg", "b.jpg", "B.jpg", "notes.txt"}) {
        Touch(name);
    }
    MakeDir("sub.jpg/deeper");
    MakeDir("Zeta");
    MakeDir(".hidden.jpg");
    Touch("sub.jpg/one.jpg");
    Touch("sub.jpg/deeper/x.jpg");
    ASSERT_EQ(::symlink("ant.bmp", (root + "/link.jpg").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (root + "/dangling.jpg").c_str()), 0);
    ASSERT_EQ(::symlink("sub.jpg", (root + "/dirlink.jpg").c_str()), 0);
    const std::vector<std::string> masks = {
        FileList::kResourceMask,   "*", "*.jpg;*.JPG", "", "sub.jpg/*.jpg;*.bmp", "*.jpg;;*.jpeg; ",
        root + "/sub.jpg/deeper/*"};
    TempDir elsewhere;
    const platform::Directory dir = platform::Directory::Open(root);
    EXPECT_EQ(dir.Path(), root);
    for (const std::string& mask : masks) {
        SCOPED_TRACE(mask);
        FileList list(mask);
        list.CreateHandle();
        ScopedCurrentDir away(elsewhere.path());
        EXPECT_EQ(ListPlainFiles(dir.Descriptor(), mask), Items(list));
        // One reading for the files and the subdirectories gives the same files, and the real
        // subdirectories in the list's order.
        const FilesAndSubdirectories both =
            ListFilesAndSubdirectories(dir.Descriptor(), mask, true);
        EXPECT_EQ(both.files, Items(list));
        // The mask does not filter subdirectories; even the empty one gives both. The hidden
        // directory and the link to a directory are left out, and the order ignores case, or Zeta
        // would come first.
        EXPECT_THAT(both.subdirectories, ElementsAre("sub.jpg", "Zeta"));
        EXPECT_EQ(both.subdirectoryError, 0);
        EXPECT_THAT(ListFilesAndSubdirectories(dir.Descriptor(), mask, false).subdirectories,
                    IsEmpty());
        EXPECT_EQ(Cwd(), fs::canonical(elsewhere.path()).string());
    }
    // Seven plain files match "*" here, so a limit of 3 is passed and the listing throws, with the
    // same message the list gives for a refused row.
    EXPECT_THAT([&] { ListPlainFiles(dir.Descriptor(), "*", 3); },
                ThrowsMessage<EListError>(StrEq("Unable to insert a line")));
}

TEST_F(FileListTest, SetMaskReadsOnlyWhenTheTextChanges) {
    Touch("a.bmp");
    FileList list("*.bmp");
    int readings = 0;
    // itemsReset is called once per reading, so counting the calls counts the readings.
    list.listener.itemsReset = [&] { ++readings; };
    list.CreateHandle();
    ASSERT_EQ(readings, 1);

    Touch("new.bmp");
    list.SetMask("*.bmp");
    EXPECT_EQ(readings, 1);
    // new.bmp is on disk by now but not listed, which shows that setting the same text did not
    // read again.
    EXPECT_THAT(Items(list), ElementsAre("a.bmp"));

    list.SetMask("*.BMP");  // other letter case is another mask
    EXPECT_EQ(readings, 2);
    EXPECT_EQ(list.Mask(), "*.BMP");
    EXPECT_THAT(Items(list), ElementsAre("a.bmp", "new.bmp"));
}

TEST_F(FileListTest, WithoutAHandleNothingIsRead) {
    Touch("a.bmp");
    MakeDir("sub");
    FileList list("*.bmp");
    list.SetMask("*");
    // The directory is entered at once even without a handle; only the reading of names waits for
    // one.
    list.SetWorkingDirectory("sub");
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Mask(), "*");
    EXPECT_EQ(list.WorkingDirectory(), root + "/sub");
    EXPECT_EQ(Cwd(), root + "/sub");
}

TEST_F(FileListTest, SetWorkingDirectoryInOtherLetterCaseReadsNothing) {
    Touch("a.bmp");
    FileList list("*.bmp");
    list.CreateHandle();
    Touch("new.bmp");

    std::string upper = root;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    // If the path had no lower-case letters, the call below would pass the very same text and
    // prove nothing about letter case.
    ASSERT_NE(upper, root);
    list.SetWorkingDirectory(upper);
    EXPECT_EQ(list.WorkingDirectory(), root);
    // new.bmp was made after the first reading, so its absence shows that nothing was read again.
    EXPECT_THAT(Items(list), ElementsAre("a.bmp"));

    // The comparison is one of texts: a final "/" makes another text, so the directory is read,
    // and the working directory is what the system reports, without the "/".
    list.SetWorkingDirectory(root + "/");
    EXPECT_EQ(list.WorkingDirectory(), root);
    EXPECT_THAT(Items(list), ElementsAre("a.bmp", "new.bmp"));
    EXPECT_EQ(Cwd(), root);
}

// On Linux, directories whose names differ only in letter case can live side by side; the one
// typed is the one entered.
TEST_F(FileListTest, DirectoriesDifferingOnlyInCaseAreDistinct) {
    MakeDir("pics");
    MakeDir("Pics");
    Touch("pics/lower.jpg");
    Touch("Pics/upper.jpg");
    FileList list("*.jpg");
    list.CreateHandle();
    list.SetWorkingDirectory(root + "/pics");
    EXPECT_THAT(Items(list), ElementsAre("lower.jpg"));
    // The text differs from the working directory only in case, as in the test before, but here it
    // names another directory that exists. Treating it as the same one would leave lower.jpg
    // listed.
    list.SetWorkingDirectory(root + "/Pics");
    EXPECT_EQ(list.WorkingDirectory(), root + "/Pics");
    EXPECT_THAT(Items(list), ElementsAre("upper.jpg"));
    EXPECT_EQ(Cwd(), root + "/Pics");
}

TEST_F(FileListTest, SetWorkingDirectoryTakesRelativePathsFromTheWorkingDirectory) {
    MakeDir("sub/deeper");
    Touch("sub/deeper/d.jpg");
    Touch("top.jpg");
    FileList list("*.jpg");
    list.CreateHandle();

    // Something else moved the process away; a relative path is still taken from the list's
    // directory.
    ::chdir("/");
    // Taken from "/", where the process is now, this path would not lead to the test's directory.
    list.SetWorkingDirectory("sub/deeper");
    EXPECT_EQ(list.WorkingDirectory(), root + "/sub/deeper");
    EXPECT_THAT(Items(list), ElementsAre("d.jpg"));
    EXPECT_EQ(Cwd(), root + "/sub/deeper");

    list.SetWorkingDirectory("../..");
    EXPECT_EQ(list.WorkingDirectory(), root);
    EXPECT_THAT(Items(list), ElementsAre("top.jpg"));
    EXPECT_EQ(Cwd(), root);
}

TEST_F(FileListTest, RefusedWorkingDirectoryLeavesEverythingAsItWas) {
    Touch("a.jpg");
    FileList list("*.jpg");
    list.CreateHandle();
    // The message tells a path that is missing from one that cannot be a directory: a.jpg exists
    // but is a file. The last case has an explicit length to keep its NUL; cut there it would read
    // "sub", which does not exist, and would give the other message.
    const struct {
        std::string dir;
        const char* error;
    } cases[] = {
        {"nope", "File not found"},
        {root + "/nope/deeper", "File not found"},
        {"a.jpg", "Invalid filename"},
        {"", "File not found"},
        {std::string("sub\0/", 5), "Invalid filename"},
    };
    for (const auto& c : cases) {
        ::chdir("/");
        // The process stands in "/" before each call, so finding it in root afterwards shows that
        // even a refused call brings it back to the list's directory.
        EXPECT_THAT([&] { list.SetWorkingDirectory(c.dir); },
                    ThrowsMessage<EInOutError>(StrEq(c.error)))
            << c.dir;
        EXPECT_EQ(list.WorkingDirectory(), root);
        EXPECT_THAT(Items(list), ElementsAre("a.jpg"));
        EXPECT_EQ(Cwd(), root) << c.dir;
    }
}

TEST_F(FileListTest, DeletedWorkingDirectoryFailsTheReadingAndKeepsTheItems) {
    MakeDir("gone");
    Touch("gone/a.bmp");
    Touch("gone/b.jpg");
    Touch("elsewhere.jpg");
    // The list adopts the current directory when it is built, so the process has to be in "gone"
    // before that.
    ScopedCurrentDir inGone(root + "/gone");
    FileList list("*.bmp");
    list.CreateHandle();
    ASSERT_THAT(Items(list), ElementsAre("a.bmp"));
    list.SetSelected(0, true);
    list.SetCurrentItem(0);
    fs::remove_all(root + "/gone");

    EXPECT_THAT([&] { list.SetMask("*.bmp;*.jpg"); },
                ThrowsMessage<EInOutError>(StrEq("File not found")));
    // The mask is stored before the reading is tried, so after a failure the new text stands
    // beside the old items. The selection and the current item survive too, since they go only
    // when the items are replaced.
    EXPECT_EQ(list.Mask(), "*.bmp;*.jpg");
    EXPECT_THAT(Items(list), ElementsAre("a.bmp"));
    EXPECT_TRUE(list.Selected(0));
    EXPECT_EQ(list.CurrentItem(), 0);

    // A name inside the deleted directory cannot be entered; an absolute path leads out.
    EXPECT_THAT([&] { list.SetWorkingDirectory("sub"); },
                ThrowsMessage<EInOutError>(StrEq("File not found")));
    list.SetWorkingDirectory(root);
    EXPECT_THAT(Items(list), ElementsAre("elsewhere.jpg"));
    EXPECT_EQ(Cwd(), root);
}

TEST_F(FileListTest, BadIndexesAreListErrors) {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) Touch(name);
    FileList list("*.jpg");
    list.CreateHandle();
    EXPECT_THAT([&] { list.Item(5); },
                ThrowsMessage<EListError>(StrEq("List index out of bounds (5)")));
    // 3 is the number of items and so the first index past the end. Both ends are checked, and the
    // message repeats the index as it was given.
    EXPECT_THAT([&] { list.Item(3); },
                ThrowsMessage<EListError>(StrEq("List index out of bounds (3)")));
    EXPECT_THAT([&] { list.Item(-1); },
                ThrowsMessage<EListError>(StrEq("List index out of bounds (-1)")));
    EXPECT_THAT([&] { list.Selected(5); },
                ThrowsMessage<EListError>(StrEq("List index out of bounds (5)")));
    EXPECT_THAT([&] { list.SetSelected(5, true); },
                ThrowsMessage<EListError>(StrEq("List index out of bounds (5)")));
    EXPECT_THAT([&] { list.SetSelected(-2, false); },
                ThrowsMessage<EListError>(StrEq("List index out of bounds (-2)")));
    // The refused calls must not have touched the count.
    EXPECT_EQ(list.SelectedCount(), 0);

    FileList empty("");
    empty.CreateHandle();
    EXPECT_THAT([&] { empty.Item(0); },
                ThrowsMessage<EListError>(StrEq("List index out of bounds (0)")));
}

TEST_F(FileListTest, RefusedInsertStopsTheReadingAndKeepsWhatWasAdded) {
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) Touch(name);
    // The patterns are taken in this order, so c.bmp and a.bmp fill the two places and b.bmp is
    // refused. The rows kept are still sorted, which puts a.bmp first.
    FileList list("c.bmp;a.bmp;b.bmp");
    int resets = 0;
    list.listener.itemsReset = [&] { ++resets; };
    list.SetItemLimit(2);
    EXPECT_THAT([&] { list.CreateHandle(); },
                ThrowsMessage<EListError>(StrEq("Unable to insert a line")));
    EXPECT_THAT(Items(list), ElementsAre("a.bmp", "c.bmp"));
    // Listeners hear of the reading even though it ended in an exception, because the items did
    // change.
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(Cwd(), root);
}

TEST_F(FileListTest, SelectionCurrentItemAndSelectedPath) {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) Touch(name);
    FileList list("*.jpg");
    list.CreateHandle();
    EXPECT_EQ(list.SelectedName(), "");
    EXPECT_EQ(list.SelectedPath(), "");

    list.SetSelected(0, true);
    list.SetSelected(2, true);
    list.SetSelected(2, true);
    // Selecting row 2 twice counts once, which leaves rows 0 and 2.
    EXPECT_EQ(list.SelectedCount(), 2);
    EXPECT_EQ(list.SelectedName(), "");  // no current item yet

    list.SetCurrentItem(1);  // current but not selected
    // A name is given only when the current item is itself selected. Rows 0 and 2 are selected
    // here but row 1 is current, so the result is empty.
    EXPECT_EQ(list.SelectedName(), "");
    list.SetCurrentItem(2);
    EXPECT_EQ(list.SelectedName(), "c.jpg");
    EXPECT_EQ(list.SelectedPath(), root + "/c.jpg");

    list.SetSelected(2, false);
    EXPECT_EQ(list.SelectedCount(), 1);
    EXPECT_EQ(list.SelectedName(), "");
    // Unlike Item or SetSelected, an index out of range is no error here: it means no current
    // item.
    list.SetCurrentItem(7);
    EXPECT_EQ(list.CurrentItem(), -1);

    // A new reading takes the selection and the current item with the old items.
    list.SetCurrentItem(0);
    list.SetMask("*");
    EXPECT_EQ(list.SelectedCount(), 0);
    EXPECT_EQ(list.CurrentItem(), -1);
    EXPECT_FALSE(list.Selected(0));
}

TEST_F(FileListTest, SelectedPathAtTheRootHasOneSlash) {
    Touch("a.jpg");
    ScopedCurrentDir atRoot("/");
    FileList list(root + "/*.jpg");  // bare names of another directory, listed at "/"
    list.CreateHandle();
    ASSERT_EQ(list.WorkingDirectory(), "/");
    list.SetSelected(0, true);
    list.SetCurrentItem(0);
    // The path is the working directory joined to the bare name, whichever directory the pattern
    // named. The slash at the end of "/" must not be doubled into "//a.jpg".
    EXPECT_EQ(list.SelectedPath(), "/a.jpg");
}

TEST_F(FileListTest, MakeCurrentFindsTheNameWithoutRegardToCase) {
    for (const char* name : {"a.jpg", "b.jpg", "Cat.jpg"}) Touch(name);
    FileList list("*.jpg");
    list.CreateHandle();

    list.MakeCurrent("CAT.JPG");
    EXPECT_EQ(list.CurrentItem(), 2);
    // MakeCurrent moves only the current item and selects nothing. A name that is not listed, as
    // in the next call, leaves the current item where it was.
    EXPECT_EQ(list.SelectedCount(), 0);
    list.MakeCurrent("missing.jpg");
    EXPECT_EQ(list.CurrentItem(), 2);

    list.SetSelected(1, true);
    // Row 1 is selected, but row 2 is current, so there is no selected name yet and the current
    // item has to move. The selection stays as it is.
    list.MakeCurrent("b.jpg");
    EXPECT_EQ(list.CurrentItem(), 1);
    EXPECT_EQ(list.SelectedCount(), 1);
    EXPECT_TRUE(list.Selected(1));
    EXPECT_FALSE(list.Selected(2));
}

TEST_F(FileListTest, MakeCurrentPrefersTheExactName) {
    for (const char* name : {"a.jpg", "A.JPG"}) Touch(name);
    FileList list("*.jpg");
    list.CreateHandle();
    ASSERT_THAT(Items(list), ElementsAre("A.JPG", "a.jpg"));
    list.MakeCurrent("a.jpg");
    EXPECT_EQ(list.CurrentItem(), 1);
    list.MakeCurrent("A.JPG");
    EXPECT_EQ(list.CurrentItem(), 0);
    list.MakeCurrent("a.JPG");  // no exact match: the first one without regard to case
    EXPECT_EQ(list.CurrentItem(), 0);

    // When the selected name already is the name without regard to case, nothing moves.
    list.SetCurrentItem(1);
    list.SetSelected(1, true);
    // "A.jpg" has no exact match, and a search without regard to case would stop at row 0. The
    // selected name a.jpg already fits, so the current item stays at row 1.
    list.MakeCurrent("A.jpg");
    EXPECT_EQ(list.CurrentItem(), 1);
}

TEST_F(FileListTest, ListenerHearsOfEveryChange) {
    for (const char* name : {"a.jpg", "b.jpg"}) Touch(name);
    FileList list("*.jpg");
    std::vector<std::string> events;
    // Count is read inside the callback, so "reset 2" shows that the new items are in place before
    // the listener is called.
    list.listener.itemsReset = [&] { events.push_back("reset " + std::to_string(list.Count())); };
    // Selected must already give the new state here, or "on" and "off" would be swapped in the
    // events below.
    list.listener.selectionChanged = [&](int i) {
        events.push_back("selected " + std::to_string(i) + (list.Selected(i) ? " on" : " off"));
    };
    list.listener.currentChanged = [&](int i) { events.push_back("current " + std::to_string(i)); };

    list.CreateHandle();
    list.SetSelected(1, true);
    list.SetSelected(1, true);  // no change, no call
    list.SetCurrentItem(1);
    list.SetCurrentItem(1);
    list.MakeCurrent("A.JPG");
    list.SetSelected(1, false);
    list.SetCurrentItem(9);
    list.SetMask("b*");
    // Repeated calls that change nothing leave no event, and index 9 is reported as the -1 it
    // becomes. When the last mask is set, nothing is selected or current any more, so only the
    // reset follows.
    EXPECT_THAT(events, ElementsAre("reset 2", "selected 1 on", "current 1", "current 0",
                                    "selected 1 off", "current -1", "reset 1"));
}

TEST_F(FileListTest, CurrentDirectoryFollowsTheWorkingDirectory) {
    MakeDir("sub");
    FileList list("*.jpg");
    list.CreateHandle();
    ::chdir("/");
    // Reading again also brings the process back to the list's directory, even with mask and
    // directory unchanged.
    list.ReadDirectory();
    EXPECT_EQ(Cwd(), root);
    ::chdir("/");
    list.SetMask("*.bmp");
    EXPECT_EQ(Cwd(), root);
    list.SetWorkingDirectory("sub");
    EXPECT_EQ(Cwd(), root + "/sub");
    EXPECT_THROW(list.SetWorkingDirectory("missing"), EInOutError);
    // A failed change leaves the process in the last directory that was entered, not in the one it
    // started from.
    EXPECT_EQ(Cwd(), root + "/sub");
}

}  // namespace
}  // namespace velbrin
