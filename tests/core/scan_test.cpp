#include "scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "errors.h"
#include "jpeg_builder.h"

namespace velbrin {
namespace {

using ::testing::ElementsAre;

class FakeList : public IScanList {
public:
    explicit FakeList(std::vector<std::string> items, std::set<int> selected = {})
        : items_(std::move(items)), selected_(std::move(selected)) {}
    int Count() const override { return static_cast<int>(items_.size()); }
    std::string Item(int i) const override { return items_.at(static_cast<size_t>(i)); }
    bool Selected(int i) const override { return selected_.count(i) > 0; }
    int SelectedCount() const override { return static_cast<int>(selected_.size()); }

private:
    std::vector<std::string> items_;
    std::set<int> selected_;
};

class FakeMessages : public IMessageSink {
public:
    void Show(const std::string& text) override { shown.push_back(text); }
    std::vector<std::string> shown;
};

// Verdicts by upper-case name: what the load test and the completeness test say.
class FakeChecker : public IFileChecker {
public:
    std::set<std::string> unloadable;
    std::set<std::string> incomplete;
    std::set<std::string> completenessThrows;
    std::vector<std::string> loaded, jpegTested, openedPaths;

    void LoadPicture(const TestTarget& t) override {
        loaded.push_back(t.name);
        openedPaths.push_back(t.path);
        if (unloadable.count(t.name)) throw EInvalidGraphic("no");
    }
    bool IsJpegComplete(const TestTarget& t) override {
        jpegTested.push_back(t.name);
        if (completenessThrows.count(t.name)) throw EJPEG("JPEG error #1");
        return incomplete.count(t.name) == 0;
    }
};

TEST(ScanTest, EmptyListClearsResultsAndReportsZeros) {
    FakeList list({});
    StringTextBox results;
    results.SetText("typed by the user\r\n");
    FakeMessages messages;
    FakeChecker checker;
    const ScanCounts counts = BadImageScan(list, false, results, messages, checker);
    EXPECT_EQ(results.Text(), "");
    EXPECT_THAT(messages.shown,
                ElementsAre("0 Good Images. 0 Images would not load. 0 Total Tested Images."));
    EXPECT_EQ(counts.tested, 0);
}

TEST(ScanTest, NoSelectionTestsEveryItemInListOrder) {
    FakeList list({"a.bmp", "b.jpg", "c.gif", "d.ico"});
    StringTextBox results;
    FakeMessages messages;
    FakeChecker checker;
    checker.unloadable = {"C.GIF"};
    BadImageScan(list, false, results, messages, checker);
    EXPECT_THAT(checker.loaded, ElementsAre("A.BMP", "B.JPG", "C.GIF", "D.ICO"));
    EXPECT_THAT(checker.openedPaths, ElementsAre("a.bmp", "b.jpg", "c.gif", "d.ico"));
    EXPECT_THAT(checker.jpegTested, ElementsAre("B.JPG"));
    EXPECT_EQ(results.Text(), "c.gif\r\n");
    EXPECT_THAT(messages.shown,
                ElementsAre("3 Good Images. 1 Images would not load. 4 Total Tested Images."));
}

TEST(ScanTest, OnlySelectedItemsAreTested) {
    std::vector<std::string> names;
    for (int i = 0; i < 10; ++i) names.push_back("f" + std::to_string(i) + ".gif");
    FakeList list(names, {5, 2});
    StringTextBox results;
    FakeMessages messages;
    FakeChecker checker;
    checker.unloadable = {"F2.GIF", "F5.GIF", "F3.GIF"};
    const ScanCounts counts = BadImageScan(list, false, results, messages, checker);
    EXPECT_THAT(checker.loaded, ElementsAre("F2.GIF", "F5.GIF"));
    EXPECT_EQ(results.Text(), "f2.gif\r\nf5.gif\r\n");
    EXPECT_EQ(counts.tested, 2);
    EXPECT_EQ(counts.failed, 2);
    EXPECT_EQ(counts.good, 0);
}

struct ResultsCase {
    bool oneLine;
    std::string expected;
};

class ScanResultsTest : public ::testing::TestWithParam<ResultsCase> {};

TEST_P(ScanResultsTest, FailedNamesAreRecordedAsListed) {
    FakeList list({"one.jpg", "ok.bmp", "two.bmp", "six.gif"});
    StringTextBox results;
    results.SetText("old\r\n");
    FakeMessages messages;
    FakeChecker checker;
    checker.incomplete = {"ONE.JPG"};
    checker.unloadable = {"TWO.BMP", "SIX.GIF"};
    BadImageScan(list, GetParam().oneLine, results, messages, checker);
    EXPECT_EQ(results.Text(), GetParam().expected);
    EXPECT_THAT(messages.shown,
                ElementsAre("1 Good Images. 3 Images would not load. 4 Total Tested Images."));
}

INSTANTIATE_TEST_SUITE_P(Forms, ScanResultsTest,
                         ::testing::Values(ResultsCase{true, "one.jpg;two.bmp;six.gif;"},
                                           ResultsCase{false, "one.jpg\r\ntwo.bmp\r\nsix.gif\r\n"}),
                         [](const auto& info) { return info.param.oneLine ? "OneLine" : "Lines"; });

TEST(ScanTest, JpegTestFollowsNameAnywhereAndOnlyAfterALoad) {
    FakeList list({"jpg-logo.bmp", "MyJpegs.gif", "x.jpe", "y.jfif", "bad.jpg", "été.jpg"});
    StringTextBox results;
    FakeMessages messages;
    FakeChecker checker;
    checker.unloadable = {"BAD.JPG", "X.JPE", "Y.JFIF"};
    checker.completenessThrows = {"MYJPEGS.GIF"};
    BadImageScan(list, false, results, messages, checker);
    // Non-ASCII letters stay as they are in the upper-case name.
    EXPECT_THAT(checker.jpegTested,
                ElementsAre("JPG-LOGO.BMP", "MYJPEGS.GIF", "\xc3\xa9T\xc3\xa9.JPG"));
    EXPECT_EQ(results.Text(), "MyJpegs.gif\r\nx.jpe\r\ny.jfif\r\nbad.jpg\r\n");
}

TEST(ScanTest, IncompleteJpegRaisesFoundABadOne) {
    FakeChecker checker;
    checker.incomplete = {"PHOTO.JPG"};
    EXPECT_THAT(
        [&] { TestListedFile("photo.jpg", checker); },
        ::testing::ThrowsMessage<ECheckFailure>(::testing::StrEq("Found a bad one: PHOTO.JPG")));
}

class ThrowingResults : public StringTextBox {
public:
    void AppendLine(const std::string&) override { throw std::runtime_error("sink broke"); }
};

TEST(ScanTest, ErrorsOfTheSinksEndTheScanWithoutSummary) {
    FakeList list({"a.gif", "b.gif"});
    ThrowingResults results;
    FakeMessages messages;
    FakeChecker checker;
    checker.unloadable = {"A.GIF"};
    EXPECT_THROW(BadImageScan(list, false, results, messages, checker), std::runtime_error);
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_THAT(checker.loaded, ElementsAre("A.GIF"));
}

// The real tests over files in the current directory.
TEST(ScanTest, RealFilesWithTheCoreChecker) {
    testing::TempDir dir;
    testing::WriteFile(dir / "photo.jpg", testing::SolidJpeg(8, 8, {255, 255, 255}));
    testing::WriteFile(dir / "gray.JPG", testing::SolidJpeg(8, 9, {128, 128, 128}));
    testing::WriteFile(dir / "empty.jpg", {});
    testing::WriteFile(dir / "bee.gif", testing::SolidJpeg(8, 8, {255, 255, 255}));
    testing::ScopedCurrentDir cwd(dir.path());
    FakeList list({"photo.jpg", "gray.JPG", "empty.jpg", "bee.gif"});
    StringTextBox results;
    FakeMessages messages;
    TPicture holder;
    CoreFileChecker checker(holder);
    BadImageScan(list, true, results, messages, checker);
    EXPECT_EQ(results.Text(), "gray.JPG;empty.jpg;bee.gif;");
    EXPECT_THAT(messages.shown,
                ElementsAre("1 Good Images. 3 Images would not load. 4 Total Tested Images."));
    // The empty JPEG loaded last, although the completeness test then failed it.
    ASSERT_NE(holder.Graphic(), nullptr);
    EXPECT_TRUE(holder.Graphic()->Empty());
    // A file that loads but is cut off keeps its picture in the holder.
    FakeList grayOnly({"photo.jpg", "gray.JPG"});
    BadImageScan(grayOnly, false, results, messages, checker);
    EXPECT_EQ(results.Text(), "gray.JPG\r\n");
    EXPECT_EQ(holder.Graphic()->Height(), 9);
}

}  // namespace
}  // namespace velbrin
