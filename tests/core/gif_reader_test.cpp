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
