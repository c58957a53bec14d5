// The GIF check on files giflib wrote, then damaged: cut at every length, animations cut in a
// frame, bytes flipped, the trailer lost.

#include "formats/gif_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/errors.h"
#include "support/load_outcome.h"
#include "support/png_gif_builders.h"

namespace velbrin {
namespace {

using testing::EncodeGif;
using testing::GifFrameOffsets;
using testing::GifRecipe;
using testing::GifRecordOffsets;
using testing::ReadOutcome;
using testing::ReadWith;

const FormatSettings kStrict{.strict = true};

// Interlaced GIFs store their rows in four passes, and nine rows reach all of them: 0 and 8, then
// 4, then 2 and 6, then 1, 3, 5 and 7. Keep the pictures small, since the cut test loads each
// recipe twice at every length.
const GifRecipe kRecipes[] = {
    {},
    {.interlaced = true},
    {.width = 7, .height = 30, .frames = 3},
    {.width = 1, .height = 1, .colours = 2},
    {.width = 64, .height = 9, .frames = 2, .interlaced = true, .colours = 256},
};

TEST(GifReaderTest, IntactFilesPassWithAndWithoutJunkAfterTheTrailer) {
    for (const GifRecipe& recipe : kRecipes) {
        std::vector<uint8_t> gif = EncodeGif(recipe);
        TGifReader reader(FormatSettings{});
        reader.LoadFromBytes(gif);
        EXPECT_EQ(reader.Width(), recipe.width);
        EXPECT_EQ(reader.Height(), recipe.height);
        EXPECT_TRUE(ReadWith<TGifReader>(gif, kStrict).loaded);
        gif.insert(gif.end(), {0x2C, 'j', 'u', 'n', 'k', 0xFF});
        EXPECT_TRUE(ReadWith<TGifReader>(gif, kStrict).loaded)
            << ReadWith<TGifReader>(gif, kStrict).detail;
    }
}

TEST(GifReaderTest, EveryCutFailsButOneBetweenRecordsAfterAFrameWhichOnlyStrictFails) {
    // A cut just before the trailer, or between two frames, leaves whole frames and no trailer:
    // the same bytes as a file whose writer left the trailer out.
    for (const GifRecipe& recipe : kRecipes) {
        const std::vector<uint8_t> gif = EncodeGif(recipe);
        const size_t firstFrame = GifFrameOffsets(gif).at(0);
        const auto records = GifRecordOffsets(gif);
        for (size_t length = 0; length < gif.size(); ++length) {
            const std::vector<uint8_t> cut(gif.begin(), gif.begin() + length);
            const bool betweenRecords =
                length > firstFrame &&
                std::find(records.begin(), records.end(), length) != records.end();
            EXPECT_EQ(ReadWith<TGifReader>(cut).loaded, betweenRecords) << "cut at " << length;
            EXPECT_FALSE(ReadWith<TGifReader>(cut, kStrict).loaded) << "cut at " << length;
        }
        const ReadOutcome strict =
            ReadWith<TGifReader>(EncodeGif({.frames = recipe.frames, .trailer = false}), kStrict);
        EXPECT_EQ(strict.detail,
                  "GIF: no trailer after " + std::to_string(recipe.frames) + " complete frames");
    }
}

TEST(GifReaderTest, AnimationCutInItsLastFrameKeepsTheFramesBefore) {
    const std::vector<uint8_t> gif =
        EncodeGif({.width = 40, .height = 200, .frames = 3, .index = [](int f, int x, int y) {
                       return static_cast<uint8_t>((x * 3 + y * 5 + f + x * y * 7) % 16);
                   }});
    const auto frames = GifFrameOffsets(gif);
    ASSERT_EQ(frames.size(), 3u);
    const std::vector<uint8_t> cut(gif.begin(), gif.begin() + (frames[2] + gif.size()) / 2);
    const ReadOutcome o = ReadWith<TGifReader>(cut);
    EXPECT_EQ(o.error, "GIF image is not valid");
    EXPECT_THAT(o.detail,
                ::testing::MatchesRegex("GIF: frame 3 of 3 ends after [0-9]+ of 200 rows"));
    EXPECT_EQ(o.intact, (IntactPart{2, 3, IntactPart::Unit::kFrames}));
    // A first-frame check would have passed it: the first two frames are whole.
    const std::vector<uint8_t> twoFrames(gif.begin(), gif.begin() + frames[2]);
    EXPECT_TRUE(ReadWith<TGifReader>(twoFrames).loaded);
}

TEST(GifReaderTest, StillPictureCutTellsTheRowsThatSurvive) {
    const std::vector<uint8_t> gif = EncodeGif({.width = 50, .height = 100});
    const std::vector<uint8_t> cut(gif.begin(), gif.begin() + gif.size() / 2);
    const ReadOutcome o = ReadWith<TGifReader>(cut);
    ASSERT_TRUE(o.intact.has_value());
    EXPECT_EQ(o.intact->unit, IntactPart::Unit::kRows);
    EXPECT_EQ(o.detail,
              "GIF: frame 1 of 1 ends after " + std::to_string(o.intact->intact) + " of 100 rows");
}

TEST(GifReaderTest, DamageThatShows) {
    const std::vector<uint8_t> gif = EncodeGif({.width = 30, .height = 20, .frames = 2});
    const auto frames = GifFrameOffsets(gif);
    // Junk where the trailer belongs.
    std::vector<uint8_t> junk = gif;
    junk.back() = 'x';
    EXPECT_EQ(ReadWith<TGifReader>(junk).detail,
              "GIF: Wrong record type detected at byte " + std::to_string(gif.size() - 1));
    // Not a GIF.
    EXPECT_EQ(
        ReadWith<TGifReader>({'n', 'o', 't', ' ', 'a', ' ', 'G', 'I', 'F', 0, 0, 0, 0}).detail,
        "GIF: Data is not in GIF format");
    // A header and a screen, and nothing after them.
    EXPECT_EQ(ReadWith<TGifReader>(std::vector<uint8_t>(gif.begin(), gif.begin() + 13 + 48)).detail,
              "GIF: Failed to read from given file at byte 61");
    // The LZW data of the second frame zero-filled from its middle to the end of the file.
    std::vector<uint8_t> zeros = gif;
    std::fill(zeros.begin() + (frames[1] + gif.size()) / 2, zeros.end(), 0);
    const ReadOutcome o = ReadWith<TGifReader>(zeros);
    EXPECT_FALSE(o.loaded);
    EXPECT_THAT(o.detail, ::testing::StartsWith("GIF: frame 2 of 2"));
    EXPECT_EQ(o.intact, (IntactPart{1, 2, IntactPart::Unit::kFrames}));
}

// A GIF of one frame whose LZW data are the bytes given, in sub-blocks of up to 255 bytes.
std::vector<uint8_t> RawGif(int width, int height, int codeSize, const std::vector<uint8_t>& lzw) {
    std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a'};
    const auto word = [&](int v) {
        gif.push_back(static_cast<uint8_t>(v & 0xFF));
        gif.push_back(static_cast<uint8_t>(v >> 8));
    };
    word(width);
    word(height);
    gif.push_back(static_cast<uint8_t>(0x80 | 0x70 | (codeSize - 1)));  // a global table
    gif.push_back(0);
    gif.push_back(0);
    gif.insert(gif.end(), size_t{3} << codeSize, 0x40);
    gif.push_back(0x2C);
    word(0);
    word(0);
    word(width);
    word(height);
    gif.push_back(0);
    gif.push_back(static_cast<uint8_t>(codeSize));
    for (size_t at = 0; at < lzw.size(); at += 255) {
        const size_t n = std::min<size_t>(255, lzw.size() - at);
        gif.push_back(static_cast<uint8_t>(n));
        gif.insert(gif.end(), lzw.begin() + static_cast<std::ptrdiff_t>(at),
                   lzw.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    gif.push_back(0);
    gif.push_back(0x3B);
    return gif;
}

// The walk of the LZW codes that makes no pixel gives giflib's verdict on every file: intact
// ones the walk takes, damaged ones (cut, bytes flipped, zero-filled), pictures of one colour
// whose strings grow to giflib's longest and fill its table, and LZW data of random bytes.
TEST(GifReaderTest, TheCodeWalkGivesGiflibsVerdictOnEveryFile) {
    std::vector<std::vector<uint8_t>> files;
    for (const GifRecipe& recipe : kRecipes) {
        const std::vector<uint8_t> gif = EncodeGif(recipe);
        files.push_back(gif);
        const size_t data = GifFrameOffsets(gif).front() + 10;
        for (size_t at = data; at < gif.size(); at += 3) {
            std::vector<uint8_t> flipped = gif;
            flipped[at] ^= static_cast<uint8_t>(1u << (at % 8));
            files.push_back(flipped);
            files.emplace_back(gif.begin(), gif.begin() + static_cast<std::ptrdiff_t>(at));
            std::vector<uint8_t> zeros = gif;
            std::fill(zeros.begin() + static_cast<std::ptrdiff_t>(at), zeros.end(), 0);
            files.push_back(zeros);
        }
    }
    for (const int side : {64, 300, 700}) {
        for (const int colours : {2, 4, 256}) {
            files.push_back(EncodeGif(
                {.width = side, .height = side / 2, .colours = colours, .index = [](int, int, int) {
                     return uint8_t{1};
                 }}));
        }
    }
    uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int i = 0; i < 3000; ++i) {
        const int codeSize = 2 + static_cast<int>(next() % 7);
        std::vector<uint8_t> lzw(1 + next() % 120);
        for (uint8_t& b : lzw) b = static_cast<uint8_t>(next());
        // Every other one begins with a clear code.
        if (i % 2 == 0) lzw[0] = static_cast<uint8_t>(1 << codeSize);
        const int width = 1 + static_cast<int>(next() % 24);
        const int height = 1 + static_cast<int>(next() % 12);
        files.push_back(RawGif(width, height, codeSize, lzw));
    }
    const uint64_t walkedBefore = GifFramesWalked();
    int differ = 0;
    for (const std::vector<uint8_t>& file : files) {
        for (const bool strict : {false, true}) {
            FormatSettings settings;
            settings.strict = strict;
            SetGifCodeWalk(false);
            const ReadOutcome giflib = ReadWith<TGifReader>(file, settings);
            SetGifCodeWalk(true);
            const ReadOutcome walked = ReadWith<TGifReader>(file, settings);
            const bool same = giflib.loaded == walked.loaded && giflib.error == walked.error &&
                              giflib.detail == walked.detail && giflib.intact == walked.intact &&
                              giflib.outcome == walked.outcome;
            if (!same && ++differ <= 10) {
                ADD_FAILURE() << "giflib: " << giflib.detail
                              << "; with the walk: " << walked.detail;
            }
        }
    }
    EXPECT_EQ(differ, 0) << "of " << files.size() << " files";
    // The walk took the intact frames, and more than a few of the others.
    EXPECT_GT(GifFramesWalked() - walkedBefore, 1000u);
}

TEST(GifReaderTest, PixelCapIsCheckedBeforeAnyFrameIsDecoded) {
    const std::vector<uint8_t> gif = EncodeGif({.width = 30, .height = 20});
    FormatSettings tight;
    tight.maxPixels = 599;
    const ReadOutcome o = ReadWith<TGifReader>(gif, tight);
    EXPECT_EQ(o.error, "GIF image exceeds the pixel limit");
    EXPECT_EQ(o.detail, "30 x 20 = 600 pixels, more than the pixel limit of 599");
}

}  // namespace
}  // namespace velbrin
