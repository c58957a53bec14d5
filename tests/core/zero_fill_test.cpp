// Zero bytes where a picture's data should be: damage under the thorough rules, with the intact
// share ending where the zeros begin; zeros after the picture's end are junk, and pass.

#include "formats/zero_fill.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "check/file_verdict.h"
#include "check/scan.h"
#include "support/jpeg_builder.h"
#include "support/modern_builders.h"
#include "support/png_gif_builders.h"
#include "support/webp_tiff_builders.h"

namespace velbrin {
namespace {

using testing::Bytes;

FileTestSettings Thorough() {
    FileTestSettings settings;
    settings.rules = Rules::kThorough;
    return settings;
}

// The file with its last `share` of bytes turned to zeros, as a failing disk leaves it; `from`
// receives where the zeros begin.
Bytes ZeroTailed(Bytes file, double share, size_t* from = nullptr) {
    const auto start = static_cast<size_t>(static_cast<double>(file.size()) * (1 - share));
    std::fill(file.begin() + static_cast<std::ptrdiff_t>(start), file.end(), 0);
    if (from != nullptr) *from = start;
    return file;
}

// How many restart markers come before `offset` after the last scan header before it: the MCU
// rows of that scan whose data lies wholly before the offset, in a JPEG written with a restart
// marker after every MCU row.
size_t RowsBefore(const Bytes& jpeg, size_t offset) {
    size_t sos = 0;
    for (size_t at = testing::FindMarker(jpeg, 0xDA); at < offset;
         at = testing::FindMarker(jpeg, 0xDA, at + 2)) {
        sos = at;
    }
    size_t rows = 0;
    for (size_t at = sos; at + 1 < offset; ++at) {
        if (jpeg[at] == 0xFF && jpeg[at + 1] >= 0xD0 && jpeg[at + 1] <= 0xD7) ++rows;
    }
    return rows;
}

TEST(ZeroFillTest, AZeroTailedJpegIsDamagedAndIntactUpToTheMcuRowWhereTheZerosBegin) {
    struct Case {
        const char* what;
        bool progressive;
        testing::JpegRecipe::Color color;
        int mcuRows;  // an MCU row's height in the scans the zeros fall into
    };
    const Case cases[] = {
        {"baseline colour", false, testing::JpegRecipe::Color::YCbCr, 16},
        {"baseline gray", false, testing::JpegRecipe::Color::Grayscale, 8},
        {"progressive gray", true, testing::JpegRecipe::Color::Grayscale, 8},
    };
    for (const Case& c : cases) {
        testing::JpegRecipe recipe;
        recipe.width = 384;
        recipe.height = 512;
        recipe.color = c.color;
        recipe.progressive = c.progressive;
        recipe.restartRows = 1;
        recipe.pixel = testing::NoisePixels();
        const Bytes jpeg = testing::EncodeJpeg(recipe);
        for (const double share : {0.01, 0.10, 0.37}) {
            SCOPED_TRACE(std::string(c.what) + ", zeros from " + std::to_string(share));
            size_t from = 0;
            const Bytes zeroed = ZeroTailed(jpeg, share, &from);
            const FileVerdict verdict = TestFileContent("photo.jpg", zeroed, Thorough());
            EXPECT_EQ(OutcomeOf(verdict), Outcome::kDamaged);
            EXPECT_EQ(verdict.error, "Zero-filled data");
            EXPECT_EQ(verdict.detail.substr(0, 9), "the last ");
            ASSERT_TRUE(verdict.intact.has_value());
            EXPECT_EQ(verdict.intact->total, 512u);
            // Where the zeros begin, to the MCU row: within one MCU row of it.
            const auto expected = static_cast<long>(RowsBefore(jpeg, from)) * c.mcuRows;
            EXPECT_LE(std::labs(static_cast<long>(verdict.intact->intact) - expected), c.mcuRows)
                << verdict.intact->intact << " of 512 intact, the zeros begin in row " << expected;
        }
    }
}

TEST(ZeroFillTest, EveryFormatWithAZeroTailIsDamagedAndZerosAfterTheEndAreJunk) {
    struct Case {
        const char* what;
        std::string name;
        Bytes bytes;
        bool intactKnown;  // the reader says how much of a cut file decodes, in proportion to bytes
        // What the zeros make of it: a lossy WebP's decoder takes zeros for flat rows.
        Outcome zeroed = Outcome::kDamaged;
    };
    testing::PngRecipe png;
    png.width = 96;
    png.height = 96;
    testing::GifRecipe gif;
    gif.width = 96;
    gif.height = 96;
    gif.colours = 256;
    gif.index = [](int, int x, int y) {
        return static_cast<uint8_t>(
            testing::MixBits(static_cast<uint32_t>(x), static_cast<uint32_t>(y)));
    };
    testing::TiffRecipe tiff;
    tiff.compression = 5;  // LZW
    const Case cases[] = {
        {"PNG", "a.png", testing::EncodePng(png), true},
        {"GIF", "a.gif", testing::EncodeGif(gif), true},
        {"lossy WebP", "a.webp", testing::MakeWebP({256, 192}), false, Outcome::kSuspicious},
        {"lossless WebP", "b.webp", testing::MakeWebP({256, 192, testing::WebPKind::kLossless}),
         false},
        {"LZW TIFF", "a.tif", testing::MakeTiff(tiff), false},
        {"HEIC", "a.heic", testing::EncodeHeif(testing::HeifCodec::kHevc, 128, 128), false},
        {"AVIF", "a.avif", testing::EncodeHeif(testing::HeifCodec::kAv1, 128, 128), false},
        {"JPEG XL", "a.jxl", testing::EncodeJxl({256, 192}), false},
        // Their intact share is to the MCU row, as the test above has it.
        {"baseline JPEG", "a.jpg", testing::NoisyJpeg(128, 128, false), false},
        {"progressive JPEG", "b.jpg", testing::NoisyJpeg(128, 128, true), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(OutcomeOf(TestFileContent(c.name, c.bytes, Thorough())), Outcome::kGood);
        for (const double share : {0.10, 0.37}) {
            const FileVerdict verdict =
                TestFileContent(c.name, ZeroTailed(c.bytes, share), Thorough());
            EXPECT_EQ(OutcomeOf(verdict), c.zeroed) << share;
            EXPECT_EQ(verdict.error, "Zero-filled data") << share << ": " << verdict.detail;
            if (c.intactKnown && verdict.intact) {
                // Noise spreads the bytes evenly over the rows.
                EXPECT_NEAR(IntactShare(*verdict.intact), 1 - share, 0.1) << share;
            }
            EXPECT_TRUE(verdict.intact.has_value() || !c.intactKnown) << share;
        }
        // Zeros after the picture's end are junk.
        Bytes junk = c.bytes;
        junk.resize(junk.size() + 4096, 0);
        if (c.name == "a.webp" || c.name == "b.webp") {
            EXPECT_FALSE(FindZeroFilledData(junk, kZeroRunMinimum).has_value());
        }
        const FileVerdict padded = TestFileContent(c.name, junk, Thorough());
        { EXPECT_EQ(OutcomeOf(padded), Outcome::kGood) << padded.error << " " << padded.detail; }
    }
}

// The zeros that a lossy WebP's flat bottom codes as, and zeros in its metadata chunks alone,
// leave a sound picture good.
TEST(ZeroFillTest, ALossyWebPWithAFlatBottomIsGood) {
    testing::WebPRecipe recipe{512, 512};
    Bytes flat = testing::MakeWebP(recipe);
    ASSERT_EQ(OutcomeOf(TestFileContent("a.webp", flat, Thorough())), Outcome::kGood);
    // Metadata after the picture, then zeroed: only the metadata is gone.
    Bytes exif = flat;
    const uint8_t header[8] = {'E', 'X', 'I', 'F', 0, 4, 0, 0};  // 1,024 bytes
    exif.insert(exif.end(), header, header + 8);
    exif.resize(exif.size() + 1024, 0);
    const uint32_t riff = static_cast<uint32_t>(exif.size() - 8);
    for (int i = 0; i < 4; ++i) exif[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
    EXPECT_FALSE(FindZeroFilledData(exif, kZeroRunMinimum).has_value());
}

TEST(ZeroFillTest, TheClassicRulesAndShortRunsLeaveAFileAlone) {
    const Bytes jpeg = testing::NoisyJpeg(128, 128, false);
    Bytes shortRun = jpeg;
    shortRun.resize(shortRun.size() - 2);                     // no end-of-image marker
    shortRun.insert(shortRun.end(), kZeroRunMinimum - 1, 0);  // and a run one byte too short
    EXPECT_FALSE(FindZeroFilledData(shortRun, kZeroRunMinimum).has_value());
    shortRun.push_back(0);
    const std::optional<ZeroRun> run = FindZeroFilledData(shortRun, kZeroRunMinimum);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->length, kZeroRunMinimum);
    EXPECT_TRUE(run->toEnd);
    FileTestSettings classic;
    const Bytes zeroed = ZeroTailed(jpeg, 0.37);
    EXPECT_NE(TestFileContent("a.jpg", zeroed, classic).error, "Zero-filled data");
}

// What a TIFF read where it lies is told by: its last bytes alone, against the whole file's run.
TEST(ZeroFillTest, ATiffsLastBytesTellWhetherZerosEndIt) {
    const Bytes tiff = testing::MakeTiff({.compression = 5});
    for (const size_t zeros :
         {size_t{0}, size_t{1}, kZeroRunMinimum - 1, kZeroRunMinimum, size_t{4000}}) {
        Bytes file = tiff;
        std::fill(file.end() - static_cast<long>(zeros), file.end(), 0);
        const bool none = !FindZeroFilledData(file, kZeroRunMinimum).has_value();
        const std::span<const uint8_t> tail = std::span<const uint8_t>(file).last(kZeroRunMinimum);
        EXPECT_EQ(NoZeroFilledDataAtTiffEnd(tail, file.size(), kZeroRunMinimum), none) << zeros;
        EXPECT_EQ(none, zeros < kZeroRunMinimum) << zeros;
    }
    // Too few of the last bytes to tell, and a file too short for any run.
    EXPECT_FALSE(NoZeroFilledDataAtTiffEnd(Bytes(10, 1), 1000, kZeroRunMinimum));
    EXPECT_TRUE(NoZeroFilledDataAtTiffEnd(Bytes(10, 0), 10, kZeroRunMinimum));
}

}  // namespace
}  // namespace velbrin
