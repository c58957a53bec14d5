// The PNG reader of the content mode on any bytes, with the default and the strict settings; and
// its verdict, message, intact part and size the same as when zlib inflates every stream.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "formats/png_reader.h"
#include "strict_pair_fuzz.h"

namespace {

struct Verdict {
    bool loaded = false;
    std::string error;
    std::optional<velbrin::IntactPart> intact;
    uint32_t width = 0, height = 0;
};

Verdict Judge(std::span<const uint8_t> bytes, bool zlibOnly) {
    velbrin::FormatSettings settings;
    settings.maxPixels = velbrin::fuzz::kStrictPairMaxPixels;
    velbrin::TPngReader reader(settings);
    Verdict verdict;
    try {
        if (zlibOnly) {
            reader.LoadFromBytesWithZlibOnly(bytes);
        } else {
            reader.LoadFromBytes(bytes);
        }
        verdict.loaded = true;
        verdict.width = reader.Width();
        verdict.height = reader.Height();
    } catch (const velbrin::EVelbrinError& e) {
        verdict.error = e.what();
        verdict.intact = e.Intact();
    }
    return verdict;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    const Verdict fast = Judge(bytes, false), zlib = Judge(bytes, true);
    FUZZ_CHECK(fast.loaded == zlib.loaded);
    FUZZ_CHECK(fast.error == zlib.error);
    FUZZ_CHECK(fast.intact == zlib.intact);
    FUZZ_CHECK(fast.width == zlib.width && fast.height == zlib.height);
    // Junk after the end of the file is harmless.
    static constexpr uint8_t kTail[] = {0x00, 0x2C, 'I', 'D', 'A', 'T', 0x3B, 0xFF};
    return velbrin::fuzz::CheckStrictPair<velbrin::TPngReader>(data, size, 1, kTail);
}
