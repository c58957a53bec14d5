#pragma once
// WebP and TIFF files encoded by libwebp and libtiff themselves, for fixtures made in the test:
// a noisy picture (so every part of the data matters) in the layout a recipe names.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velbrin::testing {

enum class WebPKind {
    kLossy,          // "VP8 " alone
    kLossless,       // "VP8L" alone
    kLossyAlpha,     // VP8X, ALPH, "VP8 "
    kLosslessAlpha,  // "VP8L" with alpha
};

struct WebPRecipe {
    int width = 64;
    int height = 48;
    WebPKind kind = WebPKind::kLossy;
    int frames = 1;  // more than one makes an animation (WebPAnimEncoder), each frame different
};

std::vector<uint8_t> MakeWebP(const WebPRecipe& recipe);

struct TiffRecipe {
    uint32_t width = 64;
    uint32_t height = 48;
    uint16_t compression = 1;  // COMPRESSION_NONE; 5 is LZW, 8 Deflate (Adobe), 32773 PackBits
    uint32_t rowsPerStrip = 8;
    uint32_t tileSize = 0;  // tiles of tileSize x tileSize (a multiple of 16) instead of strips
    int pages = 1;
    uint16_t samples = 3;  // 1 grey, 3 RGB
    bool planarSeparate = false;
    bool unknownTag = false;     // a private tag libtiff does not know (it warns when reading)
    uint16_t bitsPerSample = 8;  // 8 or 16
    uint16_t predictor = 1;      // PREDICTOR_NONE; 2 horizontal differencing (LZW, Deflate)
    bool bigEndian = false;      // "MM" instead of "II"
};

std::vector<uint8_t> MakeTiff(const TiffRecipe& recipe);

// The directories of a TIFF, in its byte order, for tests that damage them: where a page's (from 0)
// directory starts, how many values a tag of the first page's holds, and value `index` of a
// SHORT or LONG tag of a page's, read or replaced.
size_t TiffDirectoryAt(const std::vector<uint8_t>& b, int page);
uint32_t TiffValueCount(const std::vector<uint8_t>& b, uint16_t tag);
uint32_t GetTiffValue(const std::vector<uint8_t>& b, uint16_t tag, uint32_t index, int page = 0);
void SetTiffValue(std::vector<uint8_t>& b, uint16_t tag, uint32_t index, uint32_t value,
                  int page = 0);

}  // namespace velbrin::testing
