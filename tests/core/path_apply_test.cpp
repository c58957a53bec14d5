#include "listing/path_apply.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "listing/window_commands.h"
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

constexpr const char* kMaskBox = "*.bmp;*.jpeg;*.jpg";

std::vector<std::string> Items(const FileList& list) {
    std::vector<std::string> items;
    for (int i = 0; i < list.Count(); ++i) items.push_back(list.Item(i));
    return items;
}

std::string Cwd() { return fs::current_path().string(); }

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A tree of pictures, with the list started in work/:
//   work/      w.jpg w.png w.gif, sub/ (s.jpg s.gif, sub/ss.jpg, deeper/d.jpg),
//              back\slash/ (b.jpg), [old]/ (o.jpg)
//   Photos/    a.jpg b.bmp c.png D.PNG x.gif notes.txt, 2019/ (e.jpg)
class PathApplyTest : public ::testing::Test {
protected:
    TempDir temp;
    const std::string root = fs::canonical(temp.path()).string();
    const std::string work = root + "/work";

    PathApplyTest() {
        for (const char* dir :
             {"work/sub/sub", "work/sub/deeper", "work/back\\slash", "work/[old]", "Photos/2019"}) {
            fs::create_directories(root + "/" + dir);
        }
        for (const char* file :
             {"work/w.jpg", "work/w.png", "work/w.gif", "work/sub/s.jpg", "work/sub/s.gif",
              "work/sub/sub/ss.jpg", "work/sub/deeper/d.jpg", "work/back\\slash/b.jpg",
              "work/[old]/o.jpg", "Photos/a.jpg", "Photos/b.bmp", "Photos/c.png", "Photos/D.PNG",
              "Photos/x.gif", "Photos/notes.txt", "Photos/2019/e.jpg"}) {
            Touch(file);
        }
    }

    void Touch(const std::string& name) { testing::WriteFile(root + "/" + name, {'x'}); }

    // What "Change Directory/Mask" does with its two boxes.
    static void Press(FileList& list, const std::string& directoryBox,
                      const PathApplyHooks& hooks = {}) {
        ChangeDirectoryMask(list, kMaskBox, directoryBox, hooks);
    }
};

struct PathRow {
    const char* typed;             // "{root}" stands for the tree's root
    const char* workingDirectory;  // "{root}/..." or an absolute path
    const char* mask;
    std::optional<std::vector<std::string>> items;  // not looked at for "/"
    int current;
    const char* error;  // the I/O error's text, or "" for none
};

TEST_F(PathApplyTest, CommonKindsOfTypedPath) {
    const std::vector<std::string> inWork = {"w.jpg"};
    const std::vector<std::string> noItems;
    const PathRow rows[] = {
        // a directory, with and without a final "/"
        {"{root}/Photos/2019", "{root}/Photos/2019", kMaskBox, {{"e.jpg"}}, -1, ""},
        {"{root}/Photos/2019/", "{root}/Photos/2019", kMaskBox, {{"e.jpg"}}, -1, ""},
        {"{root}/work/sub/../sub", "{root}/work/sub", kMaskBox, {{"s.jpg"}}, -1, ""},
        // the root: there are no drives, "/" is the one root
        {"/", "/", kMaskBox, std::nullopt, -1, ""},
        // a pattern after a directory, or alone
        {"{root}/Photos/*.png", "{root}/Photos", "*.png", {{"c.png", "D.PNG"}}, -1, ""},
        {"{root}/Photos/?.jpg", "{root}/Photos", "?.jpg", {{"a.jpg"}}, -1, ""},
        {"*.png", "{root}/work", "*.png", {{"w.png"}}, -1, ""},
        {"sub/*.gif", "{root}/work/sub", "*.gif", {{"s.gif"}}, -1, ""},
        // an existing file: its directory, a mask of its name, current and unselected
        {"{root}/Photos/a.jpg", "{root}/Photos", "a.jpg", {{"a.jpg"}}, 0, ""},
        {"{root}/Photos/notes.txt", "{root}/Photos", "notes.txt", {{"notes.txt"}}, 0, ""},
        {"w.jpg", "{root}/work", "w.jpg", {{"w.jpg"}}, 0, ""},
        // neither a file nor a directory, a missing directory on the way, a file on the way
        {"{root}/Photos/gone.jpg", "{root}/work", kMaskBox, inWork, -1, "File not found"},
        {"{root}/Nope/sub", "{root}/work", kMaskBox, inWork, -1, "File not found"},
        {"{root}/Photos/a.jpg/x", "{root}/work", kMaskBox, inWork, -1, "Invalid filename"},
        {"gone", "{root}/work", kMaskBox, inWork, -1, "File not found"},
        // names are told apart by letter case
        {"{root}/Photos/A.JPG", "{root}/work", kMaskBox, inWork, -1, "File not found"},
        // relative paths start from the working directory
        {"sub", "{root}/work/sub", kMaskBox, {{"s.jpg"}}, -1, ""},
        {"sub/deeper", "{root}/work/sub/deeper", kMaskBox, {{"d.jpg"}}, -1, ""},
        {"./sub", "{root}/work/sub", kMaskBox, {{"s.jpg"}}, -1, ""},
        {"..", "{root}", kMaskBox, noItems, -1, ""},
        // brackets around the whole path are dropped
        {"[sub]", "{root}/work/sub", kMaskBox, {{"s.jpg"}}, -1, ""},
        {"[..]", "{root}", kMaskBox, noItems, -1, ""},
        {"[sub/deeper]", "{root}/work/sub/deeper", kMaskBox, {{"d.jpg"}}, -1, ""},
        {"[old]", "{root}/work", kMaskBox, inWork, -1, "File not found"},
        {"./[old]", "{root}/work/[old]", kMaskBox, {{"o.jpg"}}, -1, ""},
        // a backslash is part of a name, never a separator
        {"back\\slash", "{root}/work/back\\slash", kMaskBox, {{"b.jpg"}}, -1, ""},
        {"sub\\deeper", "{root}/work", kMaskBox, inWork, -1, "File not found"},
    };
    for (const PathRow& row : rows) {
        const std::string typed = ReplaceAll(row.typed, "{root}", root);
        SCOPED_TRACE(typed);
        ScopedCurrentDir inWorkDir(work);
        FileList list;
        list.CreateHandle();

        std::string error;
        try {
            Press(list, typed);
        } catch (const EInOutError& e) {
            error = e.what();
        }
        EXPECT_EQ(error, row.error);
        const std::string expectedDirectory = ReplaceAll(row.workingDirectory, "{root}", root);
        EXPECT_EQ(list.WorkingDirectory(), expectedDirectory);
        EXPECT_EQ(list.Mask(), row.mask);
        if (row.items) {
            EXPECT_EQ(Items(list), *row.items);
        }
        EXPECT_EQ(list.CurrentItem(), row.current);
        EXPECT_EQ(list.SelectedCount(), 0);
        EXPECT_EQ(Cwd(), expectedDirectory);
    }
}

TEST_F(PathApplyTest, RepeatedPressesApplyARelativePathAgain) {
    ScopedCurrentDir inWork(work);
    FileList list;
    list.CreateHandle();

    Press(list, "sub");
    EXPECT_EQ(list.WorkingDirectory(), work + "/sub");
    Press(list, "sub");
    EXPECT_EQ(list.WorkingDirectory(), work + "/sub/sub");
    EXPECT_THAT(Items(list), ElementsAre("ss.jpg"));
    EXPECT_THAT([&] { Press(list, "sub"); }, ThrowsMessage<EInOutError>(StrEq("File not found")));
    EXPECT_EQ(list.WorkingDirectory(), work + "/sub/sub");
    EXPECT_EQ(Cwd(), work + "/sub/sub");

    std::vector<std::string> visited;
    for (int press = 0; press < 4; ++press) {
        Press(list, "..");
        visited.push_back(list.WorkingDirectory());
        EXPECT_EQ(Cwd(), list.WorkingDirectory());
    }
    EXPECT_THAT(visited,
                ElementsAre(work + "/sub", work, root, fs::path(root).parent_path().string()));

    // Up to the root, where ".." stays.
    ScopedCurrentDir nearTop("/tmp");
    FileList top;
    top.CreateHandle();
    Press(top, "..");
    EXPECT_EQ(top.WorkingDirectory(), "/");
    Press(top, "[..]");
    EXPECT_EQ(top.WorkingDirectory(), "/");
    EXPECT_EQ(Cwd(), "/");
}

// Right after start the list shows GIF files, which the mask box leaves out.
TEST_F(PathApplyTest, FirstPressReadsOnceAndTheSecondReadsNothing) {
    ScopedCurrentDir inWork(work);
    FileList list;
    int readings = 0;
    list.listener.itemsReset = [&] { ++readings; };
    list.CreateHandle();
    EXPECT_THAT(Items(list), ElementsAre("w.gif", "w.jpg"));

    const std::string directoryBox = list.WorkingDirectory();
    Press(list, directoryBox);
    EXPECT_THAT(Items(list), ElementsAre("w.jpg"));
    EXPECT_EQ(readings, 2);

    Touch("work/new.jpg");
    Press(list, directoryBox);
    EXPECT_EQ(readings, 2);
    EXPECT_THAT(Items(list), ElementsAre("w.jpg"));
    EXPECT_EQ(Cwd(), work);
}

TEST_F(PathApplyTest, TheSelectedPathItselfChangesNothing) {
    ScopedCurrentDir inWork(work);
    FileList list(kMaskBox);
    list.CreateHandle();
    list.SetSelected(0, true);
    list.SetCurrentItem(0);
    ASSERT_EQ(list.SelectedPath(), work + "/w.jpg");
    int readings = 0;
    list.listener.itemsReset = [&] { ++readings; };

    ApplyPath(list, work + "/w.jpg");
    std::string upper = work + "/W.JPG";  // no such file: the same name without regard to case
    ApplyPath(list, upper);
    EXPECT_EQ(readings, 0);
    EXPECT_EQ(list.Mask(), kMaskBox);
    EXPECT_EQ(list.CurrentItem(), 0);
    EXPECT_TRUE(list.Selected(0));

    ApplyPath(list, "");
    EXPECT_EQ(readings, 0);
}

// On Linux A.JPG beside a.jpg is another file, so typing it is not typing the selected path.
TEST_F(PathApplyTest, AnotherFileDifferingOnlyInCaseIsApplied) {
    Touch("work/W.JPG");
    ScopedCurrentDir inWork(work);
    FileList list(kMaskBox);
    list.CreateHandle();
    ASSERT_THAT(Items(list), ElementsAre("W.JPG", "w.jpg"));
    list.SetSelected(1, true);
    list.SetCurrentItem(1);

    ApplyPath(list, work + "/W.JPG");
    EXPECT_EQ(list.Mask(), "W.JPG");
    EXPECT_THAT(Items(list), ElementsAre("W.JPG", "w.jpg"));  // masks ignore letter case
    EXPECT_EQ(list.CurrentItem(), 0);
}

// The mask keeps its text only when the file is already selected in a press that changed
// neither the mask nor the directory.
TEST_F(PathApplyTest, SelectedFileKeepsTheMask) {
    ScopedCurrentDir inPhotos(root + "/Photos");
    FileList list(kMaskBox);
    list.CreateHandle();
    ASSERT_THAT(Items(list), ElementsAre("a.jpg", "b.bmp"));
    list.SetSelected(0, true);
    list.SetSelected(1, true);
    list.SetCurrentItem(1);

    Press(list, root + "/Photos/a.jpg");
    EXPECT_EQ(list.Mask(), kMaskBox);
    EXPECT_THAT(Items(list), ElementsAre("a.jpg", "b.bmp"));
    EXPECT_EQ(list.CurrentItem(), 0);
    EXPECT_EQ(list.SelectedCount(), 2);
}

TEST_F(PathApplyTest, FileThatVanishesMeanwhileIsAnInvalidFileName) {
    ScopedCurrentDir inWork(work);
    FileList list;
    list.CreateHandle();
    const std::string typed = root + "/Photos/a.jpg";
    PathApplyHooks hooks;
    hooks.afterSplitting = [&] { fs::remove(root + "/Photos/a.jpg"); };

    EXPECT_THAT([&] { Press(list, typed, hooks); },
                ThrowsMessage<EInvalidFileName>(StrEq("Invalid file name - " + typed)));
    // The new directory had been set by then and stays.
    EXPECT_EQ(list.WorkingDirectory(), root + "/Photos");
    EXPECT_EQ(list.Mask(), kMaskBox);
    EXPECT_THAT(Items(list), ElementsAre("b.bmp"));
    EXPECT_EQ(list.CurrentItem(), -1);
    EXPECT_EQ(Cwd(), root + "/Photos");
}

TEST_F(PathApplyTest, AbsolutePathLeadsOutOfADeletedWorkingDirectory) {
    fs::create_directories(root + "/doomed");
    ScopedCurrentDir inDoomed(root + "/doomed");
    FileList list(kMaskBox);
    list.CreateHandle();
    fs::remove_all(root + "/doomed");

    EXPECT_THAT([&] { ApplyPath(list, "sub"); },
                ThrowsMessage<EInOutError>(StrEq("File not found")));
    ApplyPath(list, root + "/Photos/2019");
    EXPECT_EQ(list.WorkingDirectory(), root + "/Photos/2019");
    EXPECT_THAT(Items(list), ElementsAre("e.jpg"));
    EXPECT_EQ(Cwd(), root + "/Photos/2019");
}

// The working directory is deleted: ".." goes to the parent of the directory shown (the list's
// working directory), one level a press, and a relative path is taken from that text.
TEST_F(PathApplyTest, DotDotFromADeletedWorkingDirectoryGoesToTheParentShown) {
    fs::create_directories(work + "/doomed/deeper");
    ScopedCurrentDir inDeeper(work + "/doomed/deeper");
    FileList list(kMaskBox);
    list.CreateHandle();
    fs::remove_all(work + "/doomed/deeper");

    Press(list, "..");
    EXPECT_EQ(list.WorkingDirectory(), work + "/doomed");
    EXPECT_EQ(Cwd(), work + "/doomed");
    Press(list, "..");
    EXPECT_EQ(list.WorkingDirectory(), work);
    EXPECT_THAT(Items(list), ElementsAre("w.jpg"));
}

TEST_F(PathApplyTest, RelativePathsFromADeletedWorkingDirectoryAreTakenFromItsText) {
    const struct {
        const char* typed;
        const char* workingDirectory;
        const char* mask;
    } rows[] = {
        {"..", "/work", kMaskBox},
        {"[..]", "/work", kMaskBox},
        {"./../sub/", "/work/sub", kMaskBox},
        {"../sub/deeper/../sub", "/work/sub/sub", kMaskBox},
        {"../*.png", "/work", "*.png"},
        {"../../Photos/2019", "/Photos/2019", kMaskBox},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        fs::create_directories(work + "/doomed");
        ScopedCurrentDir inDoomed(work + "/doomed");
        FileList list(kMaskBox);
        list.CreateHandle();
        fs::remove_all(work + "/doomed");
        Press(list, row.typed);
        EXPECT_EQ(list.WorkingDirectory(), root + row.workingDirectory);
        EXPECT_EQ(list.Mask(), row.mask);
        EXPECT_EQ(Cwd(), root + row.workingDirectory);
    }
}

}  // namespace
}  // namespace velbrin
