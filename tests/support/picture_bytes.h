#pragma once
// Byte-level builders for the picture files that are not JPEG: BMP, ICO, placeable WMF and EMF,
// with every header field settable, so that fixtures can say anything a hostile file might.

#include <cstdint>
#include <optional>
#include <vector>

namespace velbrin::testing {

struct BmpFields {
    int32_t width = 4;
    int32_t height = 4;  // negative: rows stored top-down
    uint16_t planes = 1;
    uint16_t bitsPerPixel = 24;
    uint32_t compression = 0;  // 1 RLE8, 2 RLE4, 3 bit fields
    uint32_t headerSize = 40;  // 12: a core header
    uint32_t imageSize = 0;
    uint32_t colorsUsed = 0;
    bool masks = false;  // 12 bytes of bit-field masks after a 40-byte header
    // The bytes after the colour table. Unset: a pattern, as many bytes as the header asks for.
    std::optional<std::vector<uint8_t>> pixels;
};

// A BMP file: the 14-byte file header, the info header, a colour table of the size the header
// implies (2, 16 or 256 entries at 1, 4 or 8 bits, or colorsUsed, but never more than 256), then
// the pixels.
std::vector<uint8_t> BmpBytes(const BmpFields& fields);

// An icon file with one 2 x 2 image.
std::vector<uint8_t> IconBytes();

// A placeable Windows metafile (key and checksum right) whose body draws one rectangle.
std::vector<uint8_t> PlaceableWmfBytes(int16_t right, int16_t bottom, uint16_t unitsPerInch);

// An enhanced metafile: a header, one record and the end-of-file record. declaredSize, when
// given, replaces the total size in the header.
std::vector<uint8_t> EmfBytes(std::optional<uint32_t> declaredSize = std::nullopt);

// A JPEG whose frame header is changed to declare width x height; the rest is left as it was.
std::vector<uint8_t> WithDeclaredSize(std::vector<uint8_t> jpeg, uint16_t width, uint16_t height);

}  // namespace velbrin::testing
