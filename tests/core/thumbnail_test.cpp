// Thumbnails of failed files: small, of what decodes, with the damaged rows known.

#include "check/thumbnail.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "check/scan.h"
#include "support/jpeg_builder.h"

extern "C" {
#include <jpeglib.h>
}

namespace velbrin {
namespace {

using testing::EncodeJpeg;
using testing::FindMarker;
using testing::JpegRecipe;
using testing::Rgb;

struct Decoded {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    Rgb At(int x, int y) const {
        const size_t i = 3 * (static_cast<size_t>(y) * static_cast<size_t>(width) + x);
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// The thumbnail's JPEG, decoded as any viewer would.
Decoded DecodeRgb(const std::vector<uint8_t>& jpeg) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    Decoded d;
    d.width = static_cast<int>(cinfo.output_width);
    d.height = static_cast<int>(cinfo.output_height);
    d.rgb.resize(3 * static_cast<size_t>(d.width) * static_cast<size_t>(d.height));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = d.rgb.data() + 3 * static_cast<size_t>(cinfo.output_scanline) * d.width;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return d;
}

std::vector<uint8_t> CutAfterRestart(const std::vector<uint8_t>& jpeg, int n) {
    size_t at = FindMarker(jpeg, 0xDA);
    for (int seen = 0; at + 1 < jpeg.size(); ++at) {
        if (jpeg[at] == 0xFF && jpeg[at + 1] >= 0xD0 && jpeg[at + 1] <= 0xD7 && ++seen == n) {
            return std::vector<uint8_t>(jpeg.begin(),
                                        jpeg.begin() + static_cast<ptrdiff_t>(at) + 2);
        }
    }
    ADD_FAILURE() << "no restart marker " << n;
    return jpeg;
}

bool Near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

// A red picture cut after MCU row n: the thumbnail keeps the aspect, at most 256 pixels long,
// is red above the damage and libjpeg's gray below it, and knows where the damage begins.
TEST(ThumbnailTest, CutPicturesShowWhatDecodesAndWhereTheDamageBegins) {
    struct Case {
        const char* name;
        int width, height;
        bool progressive;
        int cutAfterRow;  // MCU rows of 16 picture rows
        int thumbWidth, thumbHeight;
    };
    const Case cases[] = {
        {"landscape", 800, 600, false, 20, 256, 192},
        {"portrait progressive", 480, 1000, true, 40, 123, 256},
        {"small", 60, 200, false, 5, 60, 200},
        {"just above the side", 300, 120, false, 3, 256, 102},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegRecipe recipe;
        recipe.width = c.width;
        recipe.height = c.height;
        recipe.progressive = c.progressive;
        recipe.restartRows = 1;
        recipe.pixel = [](int, int) { return Rgb{200, 30, 40}; };
        const std::vector<uint8_t> cut = CutAfterRestart(EncodeJpeg(recipe), c.cutAfterRow);
        const FileVerdict verdict = TestFileContent("cut.jpg", cut, {});
        ASSERT_FALSE(verdict.good);
        const IntactPart expected{static_cast<uint64_t>(c.cutAfterRow) * 16,
                                  static_cast<uint64_t>(c.height)};
        ASSERT_EQ(verdict.intact, expected);
        for (const bool withShare : {true, false}) {
            // Without the verdict's share the decode's own finding places the damage.
            const std::optional<Thumbnail> thumb =
                MakeThumbnail(cut, withShare ? verdict.intact : std::nullopt);
            ASSERT_TRUE(thumb.has_value());
            EXPECT_EQ(thumb->width, c.thumbWidth);
            EXPECT_EQ(thumb->height, c.thumbHeight);
            const int intactHeight = c.cutAfterRow * 16 * c.thumbHeight / c.height;
            EXPECT_EQ(thumb->intactHeight, intactHeight);
            const Decoded d = DecodeRgb(thumb->jpeg);
            ASSERT_EQ(d.width, c.thumbWidth);
            ASSERT_EQ(d.height, c.thumbHeight);
            EXPECT_TRUE(Near(d.At(d.width / 2, intactHeight / 2), {200, 30, 40}, 12));
            EXPECT_TRUE(
                Near(d.At(d.width / 2, (intactHeight + d.height) / 2), {128, 128, 128}, 12));
        }
    }
}

// Only what can be shown gets a thumbnail: not a text file named .jpg, not a JPEG whose header
// stops short, not a bitmap.
TEST(ThumbnailTest, NothingForWhatDoesNotDecode) {
    const std::vector<uint8_t> text = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'};
    EXPECT_FALSE(MakeThumbnail(text, std::nullopt).has_value());
    const std::vector<uint8_t> whole = testing::NoisyJpeg(64, 64, false);
    const std::vector<uint8_t> header(whole.begin(), whole.begin() + 40);
    EXPECT_FALSE(MakeThumbnail(header, std::nullopt).has_value());
    EXPECT_FALSE(MakeThumbnail(std::vector<uint8_t>{}, std::nullopt).has_value());
    const std::vector<uint8_t> bitmap = {'B', 'M', 0, 0, 0, 0};
    EXPECT_FALSE(MakeThumbnail(bitmap, std::nullopt).has_value());
    // A whole picture: all of it intact.
    const std::optional<Thumbnail> thumb = MakeThumbnail(whole, std::nullopt);
    ASSERT_TRUE(thumb.has_value());
    EXPECT_EQ(thumb->intactHeight, thumb->height);
    EXPECT_FALSE(MakeFileThumbnail("/nonexistent/x.jpg", std::nullopt).has_value());
}

}  // namespace
}  // namespace velbrin
