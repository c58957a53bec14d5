// Writes a folder of damaged pictures for the HTML report's tests and for the README's
// screenshot, and prints what each file is (JSON, one object by name) for the tests to check:
//
//   velbrin_report_fixtures DIR
//
// The JPEGs have a restart marker after every MCU row and are cut right after one, so that the
// rows intact are known exactly.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/jpeg_builder.h"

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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: velbrin_report_fixtures DIR\n", stderr);
        return 2;
    }
    const std::string dir = argv[1];
    std::vector<Written> written;
    bool ok = true;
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
        recipe.pixel = [sky](int x, int y) { return y >= 336 ? Rgb{128, 128, 128} : sky(x, y); };
        ok = Write(dir, "gray foreground.jpg", EncodeJpeg(recipe)) && ok;
        written.push_back({"gray foreground.jpg", "whole but gray", 400, 400});
    }
    const std::string text = "Shopping list: bread, milk, apples.\n";
    ok = Write(dir, "notes.jpg", std::vector<uint8_t>(text.begin(), text.end())) && ok;
    written.push_back({"notes.jpg", "text", -1, 0});
    const std::vector<uint8_t> bitmap = {'B', 'M', 0x10, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0};
    ok = Write(dir, "scan 0042.bmp", bitmap) && ok;
    written.push_back({"scan 0042.bmp", "bad bitmap", -1, 0});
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
