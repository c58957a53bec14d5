// The GIF reader of the content mode on any bytes, with the default and the strict settings.

#include <cstdint>

#include "formats/gif_reader.h"
#include "strict_pair_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static constexpr uint8_t kTail[] = {0x00, 0x2C, 'I', 'D', 'A', 'T', 0x3B, 0xFF};
    // A screen of no width or height is taken (giflib and browsers size it by the frames).
    return velbrin::fuzz::CheckStrictPair<velbrin::TGifReader>(data, size, 0, kTail);
}
