/*
 * Exercises the commands behind the window's controls on a real directory: changing directory and
 * mask together, selecting all or no items, and opening the current item. The fixture builds a
 * small tree, makes it the working directory and only then creates the list. Tests call a command
 * and compare the answer it returns with the state the list is left in.
 */
#include "listing/window_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "support/jpeg_builder.h"

namespace velbrin {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::ScopedCurrentDir;
using testing::TempDir;

std::vector<std::string> Items(const FileList& list) {
    std::vector<std::string> items;
    for (int i = 0; i < list.Count(); ++i) items.push_back(list.Item(i));
    return items;
}

// The list started in root/, which holds a.jpg, b.bmp, c.png, sub/ (d.png, e.jpg).
class WindowCommandsTest : public ::testing::Test {
protected:
    TempDir temp;
    // Made canonical because tests compare it as text with the list's working directory, and a
    // temporary path that runs through a symbolic link would differ. The members depend on their
    // order: root needs temp, and inRoot needs root.
    const std::string root = fs::canonical(temp.path()).string();
    ScopedCurrentDir inRoot{root};
    FileList list;

    WindowCommandsTest() {
        fs::create_directories(root + "/sub");
        for (const char* name : {"a.jpg", "b.bmp", "c.png", "sub/d.png", "sub/e.jpg"}) {
            // A single byte is enough for listing but makes no picture, which the double-click
            // test relies on for a.jpg.
            testing::WriteFile(root + "/" + name, {'x'});
        }
        list.CreateHandle();
    }
};

TEST_F(WindowCommandsTest, EmptyDirectoryBoxAppliesTheMaskAndShowsTheWorkingDirectory) {
    EXPECT_EQ(ChangeDirectoryMask(list, "*.png;*.bmp", ""), std::optional<std::string>(root));
    EXPECT_EQ(list.Mask(), "*.png;*.bmp");
    EXPECT_THAT(Items(list), ElementsAre("b.bmp", "c.png"));
}

TEST_F(WindowCommandsTest, MaskBoxFirstThenThePathWhosePatternWins) {
    struct Row {
        const char* maskBox;
        std::string directoryBox;
        std::string workingDirectory;
        const char* mask;
        std::vector<std::string> items;
    };
    // In the second row the path's *.jpg overrides the box's *.png. In the third the box holds a
    // bare pattern, so the directory stays as it is.
    const std::vector<Row> rows = {
        {"*.png", "sub", root + "/sub", "*.png", {"d.png"}},
        {"*.png", root + "/sub/*.jpg", root + "/sub", "*.jpg", {"e.jpg"}},
        {"*.jpg", "*.bmp", root, "*.bmp", {"b.bmp"}},
    };
    for (const Row& row : rows) {
        FileList fresh;
        fresh.CreateHandle();
        // The directory box keeps what was typed: nothing is returned for it.
        EXPECT_EQ(ChangeDirectoryMask(fresh, row.maskBox, row.directoryBox), std::nullopt)
            << row.directoryBox;
        EXPECT_EQ(fresh.WorkingDirectory(), row.workingDirectory) << row.directoryBox;
        EXPECT_EQ(fresh.Mask(), row.mask) << row.directoryBox;
        EXPECT_EQ(Items(fresh), row.items) << row.directoryBox;
        // "sub" and "*.bmp" are relative and mean what the rows expect only when starting from
        // root.
        ASSERT_EQ(::chdir(root.c_str()), 0);
    }
}

TEST_F(WindowCommandsTest, FailedPathLeavesTheNewMaskInPlace) {
    // The mask is applied before the path is tried, so the exception leaves the list in its old
    // directory with the new mask.
    EXPECT_THROW(ChangeDirectoryMask(list, "*.png", root + "/missing/"), EInOutError);
    EXPECT_EQ(list.Mask(), "*.png");
    EXPECT_EQ(list.WorkingDirectory(), root);
    EXPECT_THAT(Items(list), ElementsAre("c.png"));
}

TEST_F(WindowCommandsTest, AllAndNoneSetEveryFlagTellingOnlyOfChanges) {
    list.SetMask("*.png;*.jpg;*.bmp");
    ASSERT_THAT(Items(list), ElementsAre("a.jpg", "b.bmp", "c.png"));
    std::vector<int> told;
    list.listener.selectionChanged = [&](int index) { told.push_back(index); };
    // Item 1 is selected beforehand and that notice is cleared, so the next call should tell of 0
    // and 2 only.
    list.SetSelected(1, true);
    told.clear();

    SelectEveryItem(list, true);
    EXPECT_EQ(list.SelectedCount(), 3);
    EXPECT_THAT(told, ElementsAre(0, 2));

    told.clear();
    SelectEveryItem(list, false);
    EXPECT_EQ(list.SelectedCount(), 0);
    EXPECT_THAT(told, ElementsAre(0, 1, 2));
}

TEST_F(WindowCommandsTest, DoubleClickAnswersForTheCurrentItemOnly) {
    testing::WriteFile(root + "/Good.JPG", testing::SolidJpeg(8, 8, {90, 120, 200}));
    list.SetMask("*.jpg");
    // The mask ignores case, and so does the order: by byte value "Good.JPG" would come first. The
    // indexes below depend on it.
    ASSERT_THAT(Items(list), ElementsAre("a.jpg", "Good.JPG"));
    TPicture holder;

    EXPECT_EQ(OpenCurrentItem(list, holder), std::nullopt);  // no current item, no answer

    list.SetCurrentItem(1);
    EXPECT_EQ(OpenCurrentItem(list, holder),
              std::optional<std::string>("This image appears to be good"));

    list.SetCurrentItem(0);
    EXPECT_EQ(OpenCurrentItem(list, holder),
              std::optional<std::string>("This image could not be loaded."));

    // The file went away after the listing: still an answer, not an error.
    fs::remove(root + "/Good.JPG");
    // The list was not read again, so index 1 still names the deleted file.
    list.SetCurrentItem(1);
    EXPECT_EQ(OpenCurrentItem(list, holder),
              std::optional<std::string>("This image could not be loaded."));
}

}  // namespace
}  // namespace velbrin
