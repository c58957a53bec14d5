// Writes a folder of damaged pictures for the HTML report's tests and for the README's
// screenshot, and prints what each file is (JSON, one object by name) for the tests to check:
//
//   velbrin_report_fixtures DIR
//   velbrin_report_fixtures --kinds DIR
//
// The JPEGs have a restart marker after every MCU row and are cut right after one, so that the
// rows intact are known exactly. With --kinds, the folder holds instead a damaged picture of
// every other kind whose thumbnails the report draws, for a scan of every format (--formats=all):
// each written by its own library, then cut or overwritten with zeros. (A damaged HEIF or AVIF
// fails only where libheif decodes nothing of it.)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/jpeg_builder.h"
#include "support/modern_builders.h"
#include "support/picture_builders.h"
#include "support/png_gif_builders.h"
#include "support/raw_jp2_builders.h"
#include "support/webp_tiff_builders.h"

namespace {

using velbrin::testing::EncodeJpeg;
using velbrin::testing::FindMarker;
using velbrin::testing::JpegRecipe;
using velbrin::testing::Rgb;

uint8_t Clamp(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// A landscape: a sky from deep to pale, a sun, two ranges of hills and a lake, varied by seed.
std::function<Rgb(int, int)> Landscape(int width, int height, int seed) {
    return [=](int x, int y) {
        const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
        const double hue = 0.15 * seed;
        const double grain =
            (velbrin::testing::MixBits(static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                                       static_cast<uint32_t>(seed)) %
             9) -
            4.0;
        const double far =
            0.52 + 0.06 * std::sin(u * 9 + seed) + 0.03 * std::sin(u * 23 + 2 * seed);
        const double near = 0.68 + 0.08 * std::sin(u * 5 + 3 * seed) + 0.02 * std::sin(u * 31);
        const double sunX = 0.25 + 0.5 * std::fmod(0.37 * seed, 1.0), sunY = 0.22;
        const double sun = std::hypot((u - sunX) * width / height, v - sunY);
        if (v > 0.84) {  // the lake mirrors the sky, darker
            const double w = 0.5 + 0.5 * std::sin(y * 0.9 + u * 40);
            return Rgb{Clamp(40 + 30 * w + grain), Clamp(90 + 40 * w + grain),
                       Clamp(130 + 40 * w + grain)};
        }
        if (v > near) {
            return Rgb{Clamp(50 + 60 * hue + 40 * (v - near) + grain),
                       Clamp(110 + 40 * std::sin(u * 17) + grain), Clamp(45 + grain)};
        }
        if (v > far) {
            return Rgb{Clamp(70 + grain), Clamp(105 + 30 * hue + grain), Clamp(120 + grain)};
        }
        if (sun < 0.07) return Rgb{255, Clamp(236 - 200 * sun), Clamp(170 - 400 * sun)};
        const double glow = std::exp(-sun * 6);
        return Rgb{Clamp(60 + 150 * v + 120 * glow + grain),
                   Clamp(110 + 110 * v + 70 * glow + grain),
                   Clamp(200 + 40 * v - 30 * glow + grain)};
    };
}

// The offset just after the n-th restart marker (n from 1) of the first scan.
size_t AfterRestart(const std::vector<uint8_t>& jpeg, int n) {
    size_t at = FindMarker(jpeg, 0xDA);
    for (int seen = 0; at + 1 < jpeg.size(); ++at) {
        if (jpeg[at] == 0xFF && jpeg[at + 1] >= 0xD0 && jpeg[at + 1] <= 0xD7 && ++seen == n) {
            return at + 2;
        }
    }
    return jpeg.size();
}

struct Written {
    std::string name;
    std::string kind;
    long intactRows = -1;  // -1: no share expected
    int height = 0;
};

bool Write(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

std::string Json(const std::string& text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x80) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", c >= 0x80 ? 0xdc00 + c : c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

using Bytes = std::vector<uint8_t>;

Bytes ZeroRange(Bytes bytes, size_t from, size_t to) {
    std::fill(bytes.begin() + static_cast<ptrdiff_t>(from),
              bytes.begin() + static_cast<ptrdiff_t>(to), 0);
    return bytes;
}

// Damaged pictures of the kinds other than JPEG. `intactRows` is what the fixture itself knows
// (-1 where the reader's verdict says it, or says nothing), `height` the picture's rows.
std::vector<Written> WriteKinds(const std::string& dir, bool* ok) {
    namespace t = velbrin::testing;
    std::vector<Written> written;
    const auto add = [&](const std::string& name, const std::string& kind, const Bytes& bytes,
                         long rows, int height) {
        *ok = Write(dir, name, bytes) && *ok;
        written.push_back({name, kind, rows, height});
    };
    {
        // Image data that end after 120 of the 200 rows, without their final block.
        t::PngRecipe r;
        r.width = 300;
        r.height = 200;
        const auto chunks = t::SplitPng(t::EncodePng(r));
        const Bytes raw = t::Inflate(t::IdatStream(chunks));
        const Bytes part(raw.begin(), raw.begin() + 120 * (1 + 300 * 3));
        add("cut.png", "png", t::JoinPng(t::WithImageData(chunks, t::Deflate(part, false))), 120,
            200);
    }
    {
        t::GifRecipe r;
        r.width = 200;
        r.height = 120;
        const Bytes gif = t::EncodeGif(r);
        add("cut.gif", "gif", t::Cut(gif, gif.size() * 6 / 10), -1, 120);
    }
    {
        // Run-length data that stop after 50 of the 80 rows, from the bottom.
        Bytes data;
        for (int y = 0; y < 50; ++y) {
            for (uint8_t b : {uint8_t{64}, static_cast<uint8_t>(y * 5), uint8_t{0}, uint8_t{0}}) {
                data.push_back(b);
            }
        }
        add("stops early.bmp", "bmp",
            t::BmpBuilder()
                .width(64)
                .height(80)
                .bitsPerPixel(8)
                .compression(1)
                .imageSize(static_cast<uint32_t>(data.size()))
                .pixels(data)
                .build(),
            50, 80);
    }
    {
        t::WebPRecipe r;
        r.width = 320;
        r.height = 240;
        const Bytes webp = t::MakeWebP(r);
        add("cut.webp", "webp", t::Cut(webp, webp.size() * 6 / 10), -1, 240);
    }
    {
        t::TiffRecipe r;
        r.width = 200;
        r.height = 150;
        r.compression = 5;
        r.rowsPerStrip = 10;
        const Bytes strips = t::MakeTiff(r);
        add("zeros in strips.tif", "tiff",
            ZeroRange(strips, strips.size() / 2, strips.size() * 3 / 4), -1, 150);
        r.tileSize = 32;
        const Bytes tiles = t::MakeTiff(r);
        add("zeros in tiles.tiff", "tiff", ZeroRange(tiles, tiles.size() / 2, tiles.size() * 3 / 4),
            -1, 150);
    }
    {
        t::JxlRecipe r;
        r.width = 320;
        r.height = 200;
        const Bytes jxl = t::EncodeJxl(r);
        add("cut.jxl", "jxl", t::Cut(jxl, jxl.size() * 6 / 10), -1, 200);
    }
    {
        // Tiles of 64 x 64: zeros over the second half of a bare codestream, and a JP2 file cut
        // (its box walk fails before any tile, so only the decode places the damage).
        t::Jp2Recipe r;
        r.width = 256;
        r.height = 192;
        r.tileSize = 64;
        const Bytes jp2 = t::EncodeJp2(r);
        add("cut.jp2", "jp2-cut", t::Cut(jp2, jp2.size() * 6 / 10), -1, 192);
        r.boxed = false;
        const Bytes j2k = t::EncodeJp2(r);
        add("zeros in tiles.j2k", "jp2", ZeroRange(j2k, j2k.size() / 2, j2k.size()), -1, 192);
    }
    {
        // A DNG's sensor data cut after 40 of its 96 rows.
        t::RawRecipe r;
        r.width = 128;
        r.height = 96;
        for (int y = 0; y < r.height; ++y) {
            for (int x = 0; x < r.width; ++x) {
                r.sensor.push_back(static_cast<uint16_t>(600 + x * 20 + y * 12));
            }
        }
        t::RawLayout layout;
        const Bytes dng = t::BuildRaw(r, &layout);
        add("cut.dng", "raw", t::Cut(dng, layout.sensorOffset + 40 * 128 * 2 + 100), 40, 96);
    }
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    const bool kinds = argc == 3 && std::string(argv[1]) == "--kinds";
    if (argc != 2 && !kinds) {
        std::fputs("usage: velbrin_report_fixtures [--kinds] DIR\n", stderr);
        return 2;
    }
    const std::string dir = argv[argc - 1];
    std::vector<Written> written;
    bool ok = true;
    if (kinds) written = WriteKinds(dir, &ok);
    // A cut photograph: 16-row MCU rows (4:2:0), cut after `rows` of them.
    const auto cut = [&](const std::string& name, int width, int height, bool progressive,
                         int mcuRows, int seed) {
        JpegRecipe recipe;
        recipe.width = width;
        recipe.height = height;
        recipe.progressive = progressive;
        recipe.restartRows = 1;
        recipe.quality = 88;
        recipe.pixel = Landscape(width, height, seed);
        std::vector<uint8_t> bytes = EncodeJpeg(recipe);
        bytes.resize(AfterRestart(bytes, mcuRows));
        ok = Write(dir, name, bytes) && ok;
        written.push_back({name, progressive ? "cut progressive" : "cut baseline",
                           static_cast<long>(mcuRows) * 16, height});
    };
    if (!kinds) {
        cut("harbour.jpg", 1200, 800, false, 47, 1);
        cut("meadow (progressive).jpg", 960, 640, true, 26, 2);
        cut("almost lost.jpg", 1024, 768, false, 3, 3);
        cut("portrait half.jpg", 600, 900, false, 28, 4);
        cut("\"<img src=x onerror=alert(1)>\" & 'friends'.jpg", 800, 600, false, 30, 5);
        cut("caf\xe9 terrace.jpg", 640, 480, false, 20, 6);
        {
            JpegRecipe recipe;
            recipe.width = 900;
            recipe.height = 600;
            recipe.pixel = Landscape(900, 600, 7);
            ok = Write(dir, "sunset.jpg", EncodeJpeg(recipe)) && ok;
            written.push_back({"sunset.jpg", "good", -1, 600});
        }
        {
            // Whole, but its bottom-left pixel is exact mid-gray: it fails with every row intact.
            JpegRecipe recipe;
            recipe.width = 640;
            recipe.height = 400;
            const auto sky = Landscape(640, 400, 8);
            recipe.pixel = [sky](int x, int y) {
                return y >= 336 ? Rgb{128, 128, 128} : sky(x, y);
            };
            ok = Write(dir, "gray foreground.jpg", EncodeJpeg(recipe)) && ok;
            written.push_back({"gray foreground.jpg", "whole but gray", 400, 400});
        }
        const std::string text = "Shopping list: bread, milk, apples.\n";
        ok = Write(dir, "notes.jpg", std::vector<uint8_t>(text.begin(), text.end())) && ok;
        written.push_back({"notes.jpg", "text", -1, 0});
        const std::vector<uint8_t> bitmap = {'B', 'M', 0x10, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0};
        ok = Write(dir, "scan 0042.bmp", bitmap) && ok;
        written.push_back({"scan 0042.bmp", "bad bitmap", -1, 0});
    }
    if (!ok) {
        std::fprintf(stderr, "velbrin_report_fixtures: cannot write into %s\n", dir.c_str());
        return 1;
    }
    std::string json = "{";
    for (size_t i = 0; i < written.size(); ++i) {
        const Written& w = written[i];
        json += (i ? ",\n " : "\n ") + Json(w.name) + ": {\"kind\": " + Json(w.kind) +
                ", \"intact_rows\": " + (w.intactRows < 0 ? "null" : std::to_string(w.intactRows)) +
                ", \"height\": " + std::to_string(w.height) + "}";
    }
    std::fputs((json + "\n}\n").c_str(), stdout);
    return 0;
}
