// The HTML report's parts: escaping, base64, reasons, and the thumbnails' limit. The page as a
// whole is read with a parser and loaded by a browser in tests/html.

#include "scan/html_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan/scan_run.h"
#include "support/jpeg_builder.h"

namespace velbrin::scan {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(HtmlReportTest, TextIsEscapedForTextAndAttributes) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"plain.jpg", "plain.jpg"},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"Tom & Jerry's \"best\".jpg", "Tom &amp; Jerry&#39;s &quot;best&quot;.jpg"},
        {"caf\xc3\xa9 &amp;", "caf\xc3\xa9 &amp;amp;"},
        {"", ""},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(HtmlEscape(in), out) << in;
}

TEST(HtmlReportTest, Base64AsDataUrisWantIt) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00", 3), "//4A"},
    };
    for (const auto& [in, out] : rows) {
        EXPECT_EQ(Base64(std::vector<uint8_t>(in.begin(), in.end())), out) << in;
    }
}

TEST(HtmlReportTest, ReasonsLeaveTheNameOut) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"Found a bad one: HARBOUR.JPG", "Found a bad one"},
        {"Cannot open file GONE.JPG", "Cannot open file"},
        {"Unknown picture file extension (.GIF)", "Unknown picture file extension"},
        {"JPEG error #53", "JPEG error #53"},
        {"Premature end of JPEG file", "Premature end of JPEG file"},
        {"Bitmap image is not valid", "Bitmap image is not valid"},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(ReasonOf(in), out) << in;
}

// Only the first failed files in list order get pictures, whichever order the workers finish
// in and whether a worker or the reporting thread makes them; good files get none.
TEST(HtmlReportTest, TheFirstFailedFilesInListOrderGetPictures) {
    testing::TempDir dir;
    const std::string cut = dir / "cut.jpg";
    testing::WriteFile(cut, testing::CutInFirstScan(testing::NoisyJpeg(64, 64, false)));
    const ScanItem item{"cut.jpg", "cut.jpg", cut};
    const FileVerdict bad{false, "Found a bad one: CUT.JPG", "", IntactPart{16, 64}};
    const FileVerdict good;
    ThumbnailStore store({}, 2);
    // Workers finish items 3 and 1 first; item 0 is good; item 2 is never offered.
    store.Offer(3, item, bad);
    store.Offer(1, item, bad);
    store.Offer(0, item, good);
    EXPECT_FALSE(store.Take(0, item, good).has_value());
    const std::optional<Thumbnail> first = store.Take(1, item, bad);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->width, 64);
    EXPECT_EQ(first->intactHeight, 16);
    EXPECT_TRUE(store.Take(2, item, bad).has_value());  // made by the reporting thread
    EXPECT_EQ(store.LeftOut(), 0u);
    EXPECT_FALSE(store.Take(3, item, bad).has_value());  // past the limit, though made
    EXPECT_FALSE(store.Take(4, item, bad).has_value());
    EXPECT_EQ(store.LeftOut(), 2u);
}

// Under the thorough rules a zero-filled picture's card shades the rows from where the zeros
// begin, with its outcome; files no reader took get no card.
TEST(HtmlReportTest, ThoroughCardsShadeZeroFilledRowsAndSayTheOutcome) {
    testing::TempDir dir;
    std::vector<uint8_t> jpeg = testing::NoisyJpeg(64, 64, false);
    std::fill(jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2), jpeg.end(), 0);
    testing::WriteFile(dir / "zeroed.jpg", jpeg);
    testing::WriteFile(dir / "clip.mov", {1, 2, 3});
    ScanRequest request;
    request.operands = {dir.path()};
    request.mask = "*";
    request.settings.rules = Rules::kThorough;
    testing::TempDir out;
    const std::string page = out / "report.html";
    HtmlReportRun html(page, request);
    ScanHooks hooks;
    html.Attach(hooks);
    const ScanReport report = RunScanRequest(request, hooks);
    std::string why;
    ASSERT_TRUE(html.Finish(report, &why)) << why;
    const std::vector<uint8_t> bytes = testing::ReadFile(page);
    const std::string text(bytes.begin(), bytes.end());
    ASSERT_EQ(report.files.size(), 2u);
    const FileVerdict& zeroed = report.files[1].verdict;
    ASSERT_EQ(zeroed.error, "Zero-filled data");
    ASSERT_TRUE(zeroed.intact.has_value());
    EXPECT_LT(zeroed.intact->intact, 64u);
    // The thumbnail is the picture at its size: the shading starts at the intact rows.
    EXPECT_THAT(text, HasSubstr("<div class=\"damage hatch\" style=\"top:" +
                                std::to_string(zeroed.intact->intact) + "px\">"));
    EXPECT_THAT(text, HasSubstr("<p class=\"outcome\">damaged</p>"));
    EXPECT_THAT(text, Not(HasSubstr("clip.mov")));
    EXPECT_THAT(text, HasSubstr("0 good, 1 damaged, 0 suspicious, 0 unreadable, 1 not checked: 1 "
                                ".mov. 2 files."));
}

}  // namespace
}  // namespace velbrin::scan
