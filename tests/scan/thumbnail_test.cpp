// Thumbnails of failed files: small, of what decodes, with the damaged rows known.

#include "scan/thumbnail.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "check/format_registry.h"
#include "check/scan.h"
#include "support/jpeg_builder.h"
#include "support/modern_builders.h"
#include "support/picture_builders.h"
#include "support/png_gif_builders.h"
#include "support/raw_jp2_builders.h"
#include "support/webp_tiff_builders.h"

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
// stops short, not a bitmap's signature alone.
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

// ---- Every kind that decodes in part ----

using testing::Bytes;

FileTestSettings AllFormats() {
    FileTestSettings settings;
    settings.formats.enabled = AllContentFormats();
    return settings;
}

// The mean difference of the samples of rows [top, bottom) of two decoded thumbnails of one size.
double MeanDifference(const Decoded& a, const Decoded& b, int top, int bottom) {
    double sum = 0;
    size_t n = 0;
    for (int y = std::max(top, 0); y < std::min(bottom, a.height); ++y) {
        for (int x = 0; x < a.width; ++x) {
            const Rgb p = a.At(x, y), q = b.At(x, y);
            sum += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b);
            n += 3;
        }
    }
    return n == 0 ? 0 : sum / static_cast<double>(n);
}

Bytes ZeroFrom(Bytes bytes, size_t from) {
    std::fill(bytes.begin() + static_cast<ptrdiff_t>(from), bytes.end(), 0);
    return bytes;
}

Bytes ZeroRange(Bytes bytes, size_t from, size_t to) {
    std::fill(bytes.begin() + static_cast<ptrdiff_t>(from),
              bytes.begin() + static_cast<ptrdiff_t>(to), 0);
    return bytes;
}

// A PNG whose image data end, without their final block, after `rows` rows.
Bytes PngCutAfterRows(const Bytes& png, size_t rowBytes, size_t rows) {
    const auto chunks = testing::SplitPng(png);
    const Bytes raw = testing::Inflate(testing::IdatStream(chunks));
    const Bytes part(raw.begin(), raw.begin() + static_cast<ptrdiff_t>(rowBytes * rows));
    return testing::JoinPng(testing::WithImageData(chunks, testing::Deflate(part, false)));
}

// A 24-bit bitmap, stored bottom-up, of a gradient that differs in every row and column.
Bytes GradientBitmap(int width, int height) {
    const size_t rowSize = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
    Bytes pixels(rowSize * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = pixels.data() + static_cast<size_t>(y) * rowSize + 3 * x;
            p[0] = static_cast<uint8_t>(x * 2);
            p[1] = static_cast<uint8_t>(y * 3);
            p[2] = static_cast<uint8_t>((x * y) & 0xFF);
        }
    }
    return testing::BmpBuilder()
        .width(width)
        .height(height)
        .bitsPerPixel(24)
        .pixels(pixels)
        .build();
}

// An 8-bit run-length bitmap of `height` rows, each one run of its own colour index, with the
// end-of-bitmap code only when `whole`.
Bytes RunLengthBitmap(int width, int height, int rowsWritten, bool whole) {
    Bytes data;
    for (int y = 0; y < rowsWritten; ++y) {
        data.push_back(static_cast<uint8_t>(width));
        data.push_back(static_cast<uint8_t>(y * 5));
        data.push_back(0);
        data.push_back(0);  // end of line
    }
    if (whole) {
        data.push_back(0);
        data.push_back(1);
    }
    return testing::BmpBuilder()
        .width(width)
        .height(height)
        .bitsPerPixel(8)
        .compression(1)
        .imageSize(static_cast<uint32_t>(data.size()))
        .pixels(data)
        .build();
}

// A damaged picture of some kind beside the sound one it was made from: the thumbnail of the
// damaged one has the sound one's size, shows the sound one's pixels in the rows it calls intact
// and something else well below them.
struct DamageCase {
    const char* name;
    const char* file;  // the name the verdict is asked for
    Bytes sound;
    Bytes damaged;
    // The picture's rows whole before the damage, in the order the file stores them, of
    // `rows`; kFromVerdict: as the verdict says; kUnknown: only that some are damaged.
    int64_t intactRows;
    int64_t rows;
    bool fromBottom = false;
    bool damagedRowsDiffer = true;  // false where what decodes below the damage is close to whole
};
constexpr int64_t kFromVerdict = -1;
constexpr int64_t kUnknown = -2;

std::vector<DamageCase> DamageCases() {
    std::vector<DamageCase> cases;
    {
        testing::PngRecipe r;
        r.width = 300;
        r.height = 200;
        const Bytes png = testing::EncodePng(r);
        cases.push_back({"PNG cut after row 120", "cut.png", png,
                         PngCutAfterRows(png, 1 + 300 * 3, 120), 120, 200});
        cases.push_back({"PNG zero-filled from the middle", "zero.png", png,
                         ZeroFrom(png, png.size() / 2), kUnknown, 200});
        r.interlaced = true;
        const Bytes interlaced = testing::EncodePng(r);
        cases.push_back({"interlaced PNG cut", "interlaced.png", interlaced,
                         testing::Cut(interlaced, interlaced.size() * 7 / 10), 0, 200, false,
                         false});
        testing::PngRecipe gray;
        gray.width = 90;
        gray.height = 60;
        gray.colourType = 0;
        gray.bitDepth = 16;
        const Bytes deep = testing::EncodePng(gray);
        cases.push_back({"16-bit gray PNG cut after row 25", "gray.png", deep,
                         PngCutAfterRows(deep, 1 + 90 * 2, 25), 25, 60});
    }
    {
        testing::GifRecipe r;
        r.width = 200;
        r.height = 120;
        const Bytes gif = testing::EncodeGif(r);
        cases.push_back({"GIF cut in its frame", "cut.gif", gif,
                         testing::Cut(gif, gif.size() * 6 / 10), kFromVerdict, 120});
        cases.push_back({"GIF zero-filled from the middle", "zero.gif", gif,
                         ZeroFrom(gif, gif.size() / 2), kUnknown, 120});
        r.interlaced = true;
        const Bytes interlaced = testing::EncodeGif(r);
        cases.push_back({"interlaced GIF cut", "interlaced.gif", interlaced,
                         testing::Cut(interlaced, interlaced.size() * 8 / 10), 0, 120, false,
                         false});
    }
    {
        const Bytes bmp = GradientBitmap(120, 80);
        const size_t rowSize = 360;
        // A cut bitmap passes the load test; its picture still shows what the file lacks.
        cases.push_back({"BMP cut after 30 rows from the bottom", "cut.bmp", bmp,
                         testing::Cut(bmp, 54 + 30 * rowSize + 100), 30, 80, true});
        cases.push_back({"run-length BMP whose data stop after 50 rows", "rle.bmp",
                         RunLengthBitmap(64, 80, 80, true), RunLengthBitmap(64, 80, 50, false), 50,
                         80, true});
    }
    {
        testing::WebPRecipe r;
        r.width = 320;
        r.height = 240;
        const Bytes lossy = testing::MakeWebP(r);
        cases.push_back({"lossy WebP cut", "cut.webp", lossy,
                         testing::Cut(lossy, lossy.size() * 6 / 10), kFromVerdict, 240});
        r.kind = testing::WebPKind::kLossless;
        const Bytes lossless = testing::MakeWebP(r);
        cases.push_back({"lossless WebP cut", "lossless.webp", lossless,
                         testing::Cut(lossless, lossless.size() * 6 / 10), kFromVerdict, 240});
    }
    {
        testing::TiffRecipe r;
        r.width = 200;
        r.height = 150;
        r.compression = 5;  // LZW: zeros do not decode
        r.rowsPerStrip = 10;
        const Bytes strips = testing::MakeTiff(r);
        cases.push_back({"LZW TIFF with zeros over strips", "strips.tif", strips,
                         ZeroRange(strips, strips.size() / 2, strips.size() * 3 / 4), kFromVerdict,
                         150});
        r.tileSize = 32;
        const Bytes tiles = testing::MakeTiff(r);
        cases.push_back({"LZW TIFF with zeros over tiles", "tiles.tif", tiles,
                         ZeroRange(tiles, tiles.size() / 2, tiles.size() * 3 / 4), kFromVerdict,
                         150});
    }
    {
        testing::Jp2Recipe r;
        r.width = 256;
        r.height = 192;
        r.tileSize = 64;
        const Bytes tiled = testing::EncodeJp2(r);
        // The box walk fails a cut file before any tile: the decode alone places the damage.
        cases.push_back({"tiled JPEG 2000 cut", "tiled.jp2", tiled,
                         testing::Cut(tiled, tiled.size() * 6 / 10), kUnknown, 192});
        r.boxed = false;
        const Bytes codestream = testing::EncodeJp2(r);
        cases.push_back({"tiled J2K codestream zero-filled from the middle", "tiled.j2k",
                         codestream, ZeroFrom(codestream, codestream.size() / 2), kFromVerdict,
                         192});
        r.tileSize = 0;
        r.boxed = true;
        const Bytes whole = testing::EncodeJp2(r);
        cases.push_back({"JPEG 2000 of one tile cut", "one.jp2", whole,
                         testing::Cut(whole, whole.size() * 6 / 10), 0, 192});
    }
    {
        // Sensor data of a gradient, cut after 40 of its 96 rows (5 strips of 8).
        testing::RawRecipe r;
        r.width = 128;
        r.height = 96;
        for (int y = 0; y < r.height; ++y) {
            for (int x = 0; x < r.width; ++x) {
                r.sensor.push_back(static_cast<uint16_t>(600 + x * 20 + y * 12 + (x ^ y) % 7));
            }
        }
        testing::RawLayout layout;
        const Bytes raw = testing::BuildRaw(r, &layout);
        cases.push_back({"RAW cut in its sensor data", "cut.dng", raw,
                         testing::Cut(raw, layout.sensorOffset + 40 * 128 * 2 + 100), kFromVerdict,
                         96});
    }
    return cases;
}

int ThumbnailRows(int64_t rows, int64_t total, int height) {
    return static_cast<int>(rows * height / total);
}

TEST(ThumbnailTest, EveryKindShowsTheIntactRowsOfADamagedPicture) {
    for (const DamageCase& c : DamageCases()) {
        SCOPED_TRACE(c.name);
        const FileVerdict sound = TestFileContent(c.file, c.sound, AllFormats());
        if (std::string(c.file) != "rle.bmp") {
            ASSERT_TRUE(sound.good) << sound.error << " " << sound.detail;
        }
        const std::optional<Thumbnail> whole = MakeThumbnail(c.sound, std::nullopt);
        ASSERT_TRUE(whole.has_value());
        EXPECT_EQ(whole->intactHeight, whole->height);
        EXPECT_LE(std::max(whole->width, whole->height), kThumbnailSide);

        const FileVerdict verdict = TestFileContent(c.file, c.damaged, AllFormats());
        if (c.intactRows == kFromVerdict) {
            ASSERT_FALSE(verdict.good);
            ASSERT_TRUE(verdict.intact.has_value()) << verdict.detail;
            ASSERT_LT(verdict.intact->intact, verdict.intact->total);
        }
        const std::optional<Thumbnail> thumb = MakeThumbnail(c.damaged, verdict.intact);
        ASSERT_TRUE(thumb.has_value());
        ASSERT_EQ(thumb->width, whole->width);
        ASSERT_EQ(thumb->height, whole->height);
        EXPECT_EQ(thumb->intactFromBottom, c.fromBottom);
        const int h = thumb->height;
        if (c.intactRows == kFromVerdict) {
            EXPECT_EQ(thumb->intactHeight,
                      ThumbnailRows(static_cast<int64_t>(verdict.intact->intact),
                                    static_cast<int64_t>(verdict.intact->total), h));
        } else if (c.intactRows == kUnknown) {
            EXPECT_LT(thumb->intactHeight, h);
        } else {
            EXPECT_EQ(thumb->intactHeight, ThumbnailRows(c.intactRows, c.rows, h));
        }
        // Rows of the small picture, from the top, on the two sides of the damage; the JPEG's
        // blocks and the averaging blur the edge by a block or two.
        const int intact = thumb->intactHeight;
        const Decoded a = DecodeRgb(thumb->jpeg), b = DecodeRgb(whole->jpeg);
        const int intactTop = c.fromBottom ? h - intact + 16 : 0;
        const int intactBottom = c.fromBottom ? h : intact - 16;
        EXPECT_LT(MeanDifference(a, b, intactTop, intactBottom), 6.0);
        const int damagedTop = c.fromBottom ? 0 : intact + 16;
        const int damagedBottom = c.fromBottom ? h - intact - 16 : h;
        if (c.damagedRowsDiffer && damagedBottom - damagedTop >= 4) {
            EXPECT_GT(MeanDifference(a, b, damagedTop, damagedBottom), 12.0);
        }
    }
}

// Pictures of one colour, as their libraries write them, come out in that colour: every
// layout's samples are read as they should be.
TEST(ThumbnailTest, SoundPicturesOfEveryLayoutShowTheirColour) {
    struct Case {
        const char* name;
        Bytes file;
        Rgb colour;
    };
    std::vector<Case> cases;
    const auto png = [](int colourType, int depth, uint16_t value) {
        testing::PngRecipe r;
        r.width = 40;
        r.height = 30;
        r.colourType = colourType;
        r.bitDepth = depth;
        r.sample = [value](int, int, int) { return value; };
        return testing::EncodePng(r);
    };
    cases.push_back({"PNG gray 1 bit", png(0, 1, 1), {255, 255, 255}});
    cases.push_back({"PNG gray 4 bits", png(0, 4, 5), {85, 85, 85}});
    cases.push_back({"PNG gray 16 bits", png(0, 16, 0x4000), {64, 64, 64}});
    cases.push_back({"PNG palette", png(3, 4, 3), {48, 207, 21}});
    cases.push_back({"PNG RGB 16 bits", png(2, 16, 0xC800), {200, 200, 200}});
    // Transparent pixels show over white.
    cases.push_back({"PNG gray and alpha, transparent", png(4, 8, 0), {255, 255, 255}});
    {
        testing::PngRecipe r;
        r.colourType = 6;
        r.sample = [](int, int, int c) {
            return static_cast<uint16_t>(c == 0 ? 255 : c == 3 ? 255 : 0);
        };
        r.interlaced = true;
        cases.push_back({"PNG RGBA interlaced", testing::EncodePng(r), {255, 0, 0}});
    }
    {
        testing::GifRecipe r;
        r.index = [](int, int, int) { return uint8_t{10}; };
        cases.push_back({"GIF", testing::EncodeGif(r), {130, 245, 50}});
        r.interlaced = true;
        cases.push_back({"GIF interlaced", testing::EncodeGif(r), {130, 245, 50}});
    }
    {
        // Bit fields: 5-6-5 masks; 0x07E0 is all green.
        Bytes pixels;
        for (int i = 0; i < 4 * 4; ++i) testing::PutU16(pixels, 0x07E0);
        cases.push_back({"BMP 16-bit bit fields",
                         testing::BmpBuilder()
                             .width(4)
                             .height(4)
                             .bitsPerPixel(16)
                             .compression(3)
                             .pixels(pixels)
                             .build(),
                         {0, 255, 0}});
        // Palette entry i is blue i, green 3i, red 255 - i.
        cases.push_back(
            {"BMP 8-bit palette",
             testing::BmpBuilder().width(4).height(4).bitsPerPixel(8).pixels(Bytes(16, 20)).build(),
             {235, 60, 20}});
        cases.push_back({"BMP top-down 24-bit",
                         testing::BmpBuilder()
                             .width(4)
                             .height(-4)
                             .bitsPerPixel(24)
                             .pixels([] {
                                 Bytes p;
                                 for (int i = 0; i < 16; ++i) p.insert(p.end(), {30, 60, 90});
                                 return p;
                             }())
                             .build(),
                         {90, 60, 30}});
    }
    {
        // An icon with one 4 x 4 image at 32 bits per pixel (colour, then the mask rows).
        Bytes icon;
        testing::PutU16(icon, 0);
        testing::PutU16(icon, 1);
        testing::PutU16(icon, 1);
        for (uint8_t b : {4, 4, 0, 0}) icon.push_back(b);
        testing::PutU16(icon, 1);
        testing::PutU16(icon, 32);
        Bytes pixels;
        for (int i = 0; i < 16; ++i) pixels.insert(pixels.end(), {200, 100, 50, 255});
        pixels.resize(pixels.size() + 16, 0);  // the mask: 4 rows of 4 bytes
        const Bytes image =
            testing::BmpBuilder().width(4).height(8).bitsPerPixel(32).pixels(pixels).build();
        testing::PutU32(icon, static_cast<uint32_t>(image.size() - 14));
        testing::PutU32(icon, 22);
        icon.insert(icon.end(), image.begin() + 14, image.end());
        cases.push_back({"icon of a bitmap", icon, {50, 100, 200}});
        // The same directory pointing at a PNG, as newer icons hold.
        testing::PngRecipe r;
        r.width = 16;
        r.height = 16;
        r.sample = [](int, int, int c) { return static_cast<uint16_t>(c == 2 ? 255 : 0); };
        const Bytes png16 = testing::EncodePng(r);
        Bytes pngIcon(icon.begin(), icon.begin() + 22);
        pngIcon[6] = pngIcon[7] = 16;
        testing::SetU32(pngIcon, 14, static_cast<uint32_t>(png16.size()));
        pngIcon.insert(pngIcon.end(), png16.begin(), png16.end());
        cases.push_back({"icon of a PNG", pngIcon, {0, 0, 255}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Thumbnail> thumb = MakeThumbnail(c.file, std::nullopt);
        ASSERT_TRUE(thumb.has_value());
        EXPECT_EQ(thumb->intactHeight, thumb->height);
        const Decoded d = DecodeRgb(thumb->jpeg);
        const Rgb centre = d.At(d.width / 2, d.height / 2);
        EXPECT_TRUE(Near(centre, c.colour, 6))
            << int(centre.r) << " " << int(centre.g) << " " << int(centre.b);
    }
}

// HEIF, AVIF and JPEG XL: what their decoders give. A sound picture's thumbnail is whole and
// shows its gradient; the decoders give nothing of a cut HEIF or AVIF, and libjxl what it has of
// a cut frame, all of it shaded; the verdict's share shades what the decode does not notice.
TEST(ThumbnailTest, HeifAvifAndJpegXlShowWhatTheirDecodersGive) {
    struct Case {
        const char* name;
        Bytes file;
        bool cutGivesPicture;
    };
    testing::JxlRecipe jxl;
    jxl.width = 320;
    jxl.height = 200;
    const Case cases[] = {
        {"HEIC", testing::EncodeHeif(testing::HeifCodec::kHevc, 320, 200), false},
        {"AVIF", testing::EncodeHeif(testing::HeifCodec::kAv1, 320, 200), false},
        {"JPEG XL", testing::EncodeJxl(jxl), true},
    };
    const Bytes source = testing::NoisyRgb(320, 200);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Thumbnail> whole = MakeThumbnail(c.file, std::nullopt);
        ASSERT_TRUE(whole.has_value());
        EXPECT_EQ(whole->width, 256);
        EXPECT_EQ(whole->height, 160);
        EXPECT_EQ(whole->intactHeight, 160);
        // A block of cells is near the mean of the source pixels it covers, where the gradient
        // does not wrap round (lossy coding of noise moves single pixels a long way).
        const Decoded d = DecodeRgb(whole->jpeg);
        for (int k = 0; k < 3; ++k) {
            double cells = 0, pixels = 0;
            for (int y = 4; y < 12; ++y) {
                for (int x = 4; x < 12; ++x) {
                    const Rgb p = d.At(x, y);
                    cells += k == 0 ? p.r : k == 1 ? p.g : p.b;
                }
            }
            for (int y = 5; y < 15; ++y) {
                for (int x = 5; x < 15; ++x) pixels += source[3 * (y * 320 + x) + k];
            }
            EXPECT_NEAR(cells / 64, pixels / 100, 12) << "channel " << k;
        }
        const IntactPart half{100, 200};
        const std::optional<Thumbnail> shaded = MakeThumbnail(c.file, half);
        ASSERT_TRUE(shaded.has_value());
        EXPECT_EQ(shaded->intactHeight, 80);

        const Bytes cut = testing::Cut(c.file, c.file.size() * 6 / 10);
        const std::optional<Thumbnail> part = MakeThumbnail(cut, std::nullopt);
        EXPECT_EQ(part.has_value(), c.cutGivesPicture);
        if (part) {
            EXPECT_EQ(part->intactHeight, 0);
        }
    }
}

// A picture many times the thumbnail's size is averaged from rows and columns at even steps:
// a gradient still comes out as the gradient, cell by cell, also interlaced.
TEST(ThumbnailTest, LargePicturesShrinkToTheirGradient) {
    testing::PngRecipe r;
    r.width = 2048;
    r.height = 1536;
    r.sample = [](int x, int y, int c) {
        return static_cast<uint16_t>(c == 0 ? x * 255 / 2047 : c == 1 ? y * 255 / 1535 : 128);
    };
    for (const bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "plain");
        r.interlaced = interlaced;
        const std::optional<Thumbnail> thumb = MakeThumbnail(testing::EncodePng(r), std::nullopt);
        ASSERT_TRUE(thumb.has_value());
        ASSERT_EQ(thumb->width, 256);
        ASSERT_EQ(thumb->height, 192);
        const Decoded d = DecodeRgb(thumb->jpeg);
        for (const auto& [x, y] : {std::pair{3, 5}, std::pair{128, 96}, std::pair{250, 180}}) {
            const Rgb expected{static_cast<uint8_t>((2 * x + 1) * 255 / 512),
                               static_cast<uint8_t>((2 * y + 1) * 255 / 384), 128};
            EXPECT_TRUE(Near(d.At(x, y), expected, 6)) << x << "," << y;
        }
    }
}

// The pixel cap holds for pictures as for checks: a picture past it gets none.
TEST(ThumbnailTest, NoPictureBeyondThePixelCap) {
    testing::PngRecipe r;
    r.width = 300;
    r.height = 200;
    const Bytes png = testing::EncodePng(r);
    FormatSettings capped;
    capped.maxPixels = 300 * 200 - 1;
    EXPECT_FALSE(MakeThumbnail(png, std::nullopt, {}, capped).has_value());
    capped.maxPixels = 300 * 200;
    EXPECT_TRUE(MakeThumbnail(png, std::nullopt, {}, capped).has_value());
}

}  // namespace
}  // namespace velbrin
