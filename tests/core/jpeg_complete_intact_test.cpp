// How much of a damaged picture survives: the rows above the first damaged MCU row, whichever
// road the completeness test takes, and the words a person reads for it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.h"
#include "check/file_verdict.h"
#include "check/scan.h"
#include "jpeg/jpeg_complete.h"
#include "support/jpeg_builder.h"

namespace velbrin {
namespace {

using testing::EncodeJpeg;
using testing::FindMarker;
using testing::JpegRecipe;

TEST(IntactTextTest, RowsAndFramesReadAsAPersonCountsThem) {
    struct Case {
        IntactPart part;
        std::string text;
        double share;
    };
    const Case cases[] = {
        {{1840, 3000},
         "rows 1\xe2\x80\x93"
         "1,840 of 3,000 intact, 61 %",
         1840.0 / 3000},
        {{2999, 3000},
         "rows 1\xe2\x80\x93"
         "2,999 of 3,000 intact, 99 %",
         2999.0 / 3000},
        {{3000, 3000},
         "rows 1\xe2\x80\x93"
         "3,000 of 3,000 intact, 100 %",
         1.0},
        {{1, 3000}, "row 1 of 3,000 intact, 0 %", 1.0 / 3000},
        {{0, 3000}, "none of 3,000 rows intact, 0 %", 0.0},
        {{12, 40, IntactPart::Unit::kFrames},
         "frames 1\xe2\x80\x93"
         "12 of 40 intact, 30 %",
         0.3},
        {{0, 1, IntactPart::Unit::kFrames}, "none of 1 frames intact, 0 %", 0.0},
        {{1234567, 1234567},
         "rows 1\xe2\x80\x93"
         "1,234,567 of 1,234,567 intact, 100 %",
         1.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IntactText(c.part), c.text);
        EXPECT_DOUBLE_EQ(IntactShare(c.part), c.share) << c.text;
    }
}

// The offset of the n-th restart marker (n from 1) after the first scan header.
size_t RestartMarker(const std::vector<uint8_t>& jpeg, int n) {
    size_t at = FindMarker(jpeg, 0xDA);
    for (int seen = 0; at + 1 < jpeg.size(); ++at) {
        if (jpeg[at] == 0xFF && jpeg[at + 1] >= 0xD0 && jpeg[at + 1] <= 0xD7 && ++seen == n) {
            return at;
        }
    }
    ADD_FAILURE() << "no restart marker " << n;
    return jpeg.size();
}

struct Layout {
    const char* name;
    JpegRecipe::Color color;
    int hSamp, vSamp;
    bool progressive;
    int mcuRows;  // the picture rows of one MCU row
};

// Pictures with a restart marker after every MCU row, cut where the data of a known number of
// MCU rows is whole: right after the n-th marker, a few bytes into the next row, and just before
// the marker (its row's data whole, the marker gone). A progressive picture is cut in its first
// scan, which holds every block's DC: the rows below lack it, and the picture's bottom is gray.
class IntactCutTest : public ::testing::TestWithParam<Layout> {};

TEST_P(IntactCutTest, CutPicturesKeepTheRowsAboveTheFirstDamagedMcuRow) {
    const Layout layout = GetParam();
    JpegRecipe recipe;
    recipe.width = 72;
    recipe.height = 100;  // not a whole number of MCU rows
    recipe.color = layout.color;
    recipe.hSamp = layout.hSamp;
    recipe.vSamp = layout.vSamp;
    recipe.progressive = layout.progressive;
    recipe.restartRows = 1;
    recipe.pixel = testing::NoisePixels();
    const std::vector<uint8_t> whole = EncodeJpeg(recipe);
    const int mcuRowsInPicture = (recipe.height + layout.mcuRows - 1) / layout.mcuRows;

    struct Cut {
        size_t length;
        uint64_t intactRows;
    };
    std::vector<Cut> cuts;
    const size_t sos = FindMarker(whole, 0xDA);
    const size_t data = sos + 2 + (size_t{whole[sos + 2]} << 8 | whole[sos + 3]);
    cuts.push_back({data + 1, 0});
    for (int n = 1; n < mcuRowsInPicture; ++n) {
        const size_t marker = RestartMarker(whole, n);
        const uint64_t rows = static_cast<uint64_t>(n) * static_cast<uint64_t>(layout.mcuRows);
        cuts.push_back({marker, rows});
        cuts.push_back({marker + 2, rows});
        cuts.push_back({marker + 2 + 5, rows});
    }
    const DecodePath paths[] = {DecodePath::kAuto, DecodePath::kLean, DecodePath::kReference,
                                DecodePath::kLibjpeg};
    for (const DecodePath path : paths) {
        FileTestSettings settings;
        settings.limits.path = path;
        int failed = 0;
        for (const Cut& cut : cuts) {
            const std::vector<uint8_t> bytes(
                whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut.length));
            SCOPED_TRACE(std::string(layout.name) + ", path " +
                         std::to_string(static_cast<int>(path)) + ", cut at " +
                         std::to_string(cut.length) + " of " + std::to_string(whole.size()));
            const IntactPart expected{cut.intactRows, 100, IntactPart::Unit::kRows};
            JpegWarnings warnings;
            const bool complete = JpegBytesLookComplete(bytes, recipe.width, recipe.height,
                                                        settings.limits, &warnings);
            EXPECT_EQ(IntactPartOf(warnings), expected);
            // Where the bottom-left pixel still decodes (block smoothing and upsampling reach
            // into damaged blocks near the data), the file passes: no share to tell then.
            const FileVerdict verdict = TestFileContent("cut.jpg", bytes, settings);
            EXPECT_EQ(verdict.good, complete);
            if (verdict.good) continue;
            ++failed;
            EXPECT_EQ(verdict.error, "Found a bad one: CUT.JPG");
            EXPECT_EQ(verdict.intact, expected);
        }
        EXPECT_GE(failed, mcuRowsInPicture / 2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, IntactCutTest,
    ::testing::Values(Layout{"4:2:0", JpegRecipe::Color::YCbCr, 2, 2, false, 16},
                      Layout{"4:4:4", JpegRecipe::Color::YCbCr, 1, 1, false, 8},
                      Layout{"4:2:2", JpegRecipe::Color::YCbCr, 2, 1, false, 8},
                      Layout{"grayscale", JpegRecipe::Color::Grayscale, 1, 1, false, 8},
                      Layout{"progressive 4:2:0", JpegRecipe::Color::YCbCr, 2, 2, true, 16},
                      Layout{"progressive grayscale", JpegRecipe::Color::Grayscale, 1, 1, true, 8}),
    [](const auto& test) {
        std::string name = test.param.name;
        for (char& c : name) {
            if (c == ' ' || c == ':') c = '_';
        }
        return name;
    });

// A whole picture whose bottom-left pixel is exact mid-gray fails the test, yet nothing of it is
// damaged: every row is intact, on every road (the lean pass among them).
TEST(IntactTest, AWholePictureThatFailsIsWhollyIntact) {
    const std::vector<uint8_t> gray = testing::SolidJpeg(40, 30, {128, 128, 128});
    for (const DecodePath path :
         {DecodePath::kAuto, DecodePath::kLean, DecodePath::kReference, DecodePath::kLibjpeg}) {
        FileTestSettings settings;
        settings.limits.path = path;
        const FileVerdict verdict = TestFileContent("gray.jpg", gray, settings);
        EXPECT_FALSE(verdict.good);
        EXPECT_EQ(verdict.intact, (IntactPart{30, 30, IntactPart::Unit::kRows}));
    }
}

// What decodes nothing has no intact share: a file that does not load, one that is not a JPEG,
// a good file.
TEST(IntactTest, UnknownWhereNothingDecodedOrNothingFailed) {
    const std::vector<uint8_t> good = testing::NoisyJpeg(32, 32, false);
    EXPECT_TRUE(TestFileContent("good.jpg", good, {}).good);
    EXPECT_EQ(TestFileContent("good.jpg", good, {}).intact, std::nullopt);
    const std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o'};
    const FileVerdict notJpeg = TestFileContent("note.jpg", text, {});
    EXPECT_FALSE(notJpeg.good);
    EXPECT_EQ(notJpeg.intact, std::nullopt);
    std::vector<uint8_t> header(good.begin(), good.begin() + 20);
    EXPECT_EQ(TestFileContent("head.jpg", header, {}).intact, std::nullopt);
}

// --strict fails a picture on the premature end that the completeness test forgives; the share
// goes with it.
TEST(IntactTest, StrictFailuresCarryTheShareToo) {
    JpegRecipe recipe;
    recipe.width = 64;
    recipe.height = 64;
    recipe.hSamp = recipe.vSamp = 1;
    recipe.progressive = true;
    recipe.restartRows = 1;
    recipe.pixel = testing::NoisePixels();
    const std::vector<uint8_t> whole = EncodeJpeg(recipe);
    // Cut in the last scan, after its third restart marker: the bottom rows have their DC, so the
    // completeness test passes, but the last scan reached only the rows above.
    size_t lastScan = 0;
    for (size_t at = FindMarker(whole, 0xDA); at != std::string::npos;
         at = FindMarker(whole, 0xDA, at + 2)) {
        lastScan = at;
    }
    size_t marker = lastScan;
    for (int seen = 0; seen < 3; ++marker) {
        if (whole[marker] == 0xFF && whole[marker + 1] >= 0xD0 && whole[marker + 1] <= 0xD7) ++seen;
    }
    const std::vector<uint8_t> cut(whole.begin(),
                                   whole.begin() + static_cast<std::ptrdiff_t>(marker + 4));
    EXPECT_TRUE(TestFileContent("late.jpg", cut, {}).good);
    FileTestSettings strict;
    strict.strict = true;
    const FileVerdict verdict = TestFileContent("late.jpg", cut, strict);
    EXPECT_FALSE(verdict.good);
    EXPECT_EQ(verdict.intact, (IntactPart{24, 64, IntactPart::Unit::kRows}));
}

}  // namespace
}  // namespace velbrin
