// The GIF reader of the content mode on any bytes, with the default and the strict settings.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "formats/gif_reader.h"
#include "strict_pair_fuzz.h"

namespace {

// The reader's verdict on the bytes, in full: the message, its detail and the intact part.
std::string Verdict(std::span<const uint8_t> bytes) {
    velbrin::FormatSettings settings;
    settings.maxPixels = velbrin::fuzz::kStrictPairMaxPixels;
    velbrin::TGifReader reader(settings);
    try {
        reader.LoadFromBytes(bytes);
    } catch (const velbrin::EVelbrinError& e) {
        const std::optional<velbrin::IntactPart> intact = e.Intact();
        return std::string(e.what()) + "\n" + e.Detail() + "\n" +
               (intact ? std::to_string(intact->intact) + "/" + std::to_string(intact->total) : "");
    }
    return "loaded";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static constexpr uint8_t kTail[] = {0x00, 0x2C, 'I', 'D', 'A', 'T', 0x3B, 0xFF};
    // The walk of the LZW codes gives giflib's own verdict.
    const std::span<const uint8_t> bytes(data, size);
    velbrin::SetGifCodeWalk(false);
    const std::string giflib = Verdict(bytes);
    velbrin::SetGifCodeWalk(true);
    FUZZ_CHECK(Verdict(bytes) == giflib);
    // A screen of no width or height is taken (giflib and browsers size it by the frames).
    return velbrin::fuzz::CheckStrictPair<velbrin::TGifReader>(data, size, 0, kTail);
}
