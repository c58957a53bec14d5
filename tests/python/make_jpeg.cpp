// Writes a JPEG for the Python package's tests, which have no encoder of their own:
//
//   velbrin_make_jpeg OUT WIDTH HEIGHT [--progressive] [--noise SEED]
//
// Without --noise the picture is a smooth gradient; with it every pixel is seeded noise, which
// makes a file that is large and slow to decode for its size.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/jpeg_builder.h"

int main(int argc, char** argv) {
    using velbrin::testing::JpegRecipe;
    using velbrin::testing::Rgb;
    if (argc < 4) {
        std::fputs("usage: velbrin_make_jpeg OUT WIDTH HEIGHT [--progressive] [--noise SEED]\n",
                   stderr);
        return 2;
    }
    JpegRecipe recipe;
    recipe.width = std::atoi(argv[2]);
    recipe.height = std::atoi(argv[3]);
    recipe.quality = 92;
    bool noise = false;
    uint32_t seed = 0;
    for (int i = 4; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--progressive") {
            recipe.progressive = true;
        } else if (arg == "--noise" && i + 1 < argc) {
            noise = true;
            seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else {
            std::fprintf(stderr, "velbrin_make_jpeg: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    const int width = recipe.width, height = recipe.height;
    if (noise) {
        recipe.pixel = [seed](int x, int y) {
            uint32_t h = seed * 0x9E3779B9u ^ static_cast<uint32_t>(x) * 0x85EBCA6Bu ^
                         static_cast<uint32_t>(y) * 0xC2B2AE35u;
            h ^= h >> 15;
            h *= 0x2C1B3C6Du;
            h ^= h >> 12;
            return Rgb{static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8),
                       static_cast<uint8_t>(h >> 16)};
        };
    } else {
        recipe.pixel = [width, height](int x, int y) {
            return Rgb{static_cast<uint8_t>(255 * x / width),
                       static_cast<uint8_t>(255 * y / height), 90};
        };
    }
    velbrin::testing::WriteFile(argv[1], velbrin::testing::EncodeJpeg(recipe));
    return 0;
}
