#include "support/fixture_bytes.h"

#include <stdexcept>

#include "support/picture_builders.h"

namespace velbrin::testing {

std::vector<uint8_t> IconBytes() {
    Bytes out;
    PutU16(out, 0);  // reserved
    PutU16(out, 1);  // type: icon
    PutU16(out, 1);  // one image
    // Its directory entry: 2 x 2, no palette, 1 plane, 32 bits, 64 bytes at offset 22.
    for (uint8_t b : {2, 2, 0, 0}) out.push_back(b);
    PutU16(out, 1);
    PutU16(out, 32);
    PutU32(out, 64);
    PutU32(out, 22);
    // The image: a 40-byte info header of twice the height (colour and mask), then the pixels.
    const Bytes image =
        BmpBuilder().width(2).height(4).bitsPerPixel(32).pixels(Bytes(24, 0x80)).build();
    out.insert(out.end(), image.begin() + 14, image.end());
    return out;
}

std::vector<uint8_t> WithDeclaredSize(std::vector<uint8_t> jpeg, uint16_t width, uint16_t height) {
    for (size_t i = 0; i + 9 < jpeg.size(); ++i) {
        // The first frame header: FF C0 (baseline), C1 or C2 (progressive), its length and
        // precision, then the height and the width, big-endian.
        if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xC0 && jpeg[i + 1] <= 0xC2) {
            jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<uint8_t>(height);
            jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<uint8_t>(width);
            return jpeg;
        }
    }
    throw std::invalid_argument("WithDeclaredSize: no frame header");
}

}  // namespace velbrin::testing
