// The PNG reader of the content mode on any bytes, with the default and the strict settings.

#include <cstdint>

#include "formats/png_reader.h"
#include "strict_pair_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Junk after the end of the file is harmless.
    static constexpr uint8_t kTail[] = {0x00, 0x2C, 'I', 'D', 'A', 'T', 0x3B, 0xFF};
    return velbrin::fuzz::CheckStrictPair<velbrin::TPngReader>(data, size, 1, kTail);
}
