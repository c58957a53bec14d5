// The GIF reader of the content mode on any bytes: every input ends in a pass or one of the
// program's own errors, within the pixel cap; an intact part never exceeds its whole; what
// passes strict settings passes the default ones; and bytes after the end of a file that passed
// strict settings never change its verdict.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "errors.h"
#include "fuzz_target.h"
#include "gif_reader.h"

namespace {

// A file of a few kilobytes may declare a gigapixel; the readers' own tests judge such files.
// Here the cap keeps every input to a few megapixels of decoding.
constexpr uint64_t kMaxPixels = uint64_t{1} << 22;

struct Outcome {
    bool loaded = false;
    std::string error;
    std::optional<velbrin::IntactPart> intact;
};

Outcome Check(std::span<const uint8_t> bytes, bool strict) {
    velbrin::FormatSettings settings;
    settings.maxPixels = kMaxPixels;
    settings.strict = strict;
    velbrin::TGifReader reader(settings);
    Outcome outcome;
    try {
        reader.LoadFromBytes(bytes);
        outcome.loaded = true;
        // A screen of no width or height is taken (giflib and browsers size it by the frames).
        FUZZ_CHECK(reader.Width() >= 0 && reader.Height() >= 0);
        FUZZ_CHECK(uint64_t(reader.Width()) * uint64_t(reader.Height()) <= kMaxPixels);
    } catch (const velbrin::EVelbrinError& e) {
        outcome.error = e.what();
        outcome.intact = e.Intact();
        FUZZ_CHECK(!outcome.error.empty());
        if (outcome.intact) FUZZ_CHECK(outcome.intact->intact < outcome.intact->total);
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    const Outcome lenient = Check(bytes, false);
    const Outcome strict = Check(bytes, true);
    if (strict.loaded) FUZZ_CHECK(lenient.loaded);
    if (strict.loaded) {
        std::vector<uint8_t> longer(bytes.begin(), bytes.end());
        longer.insert(longer.end(), {0x00, 0x2C, 'I', 'D', 'A', 'T', 0x3B, 0xFF});
        FUZZ_CHECK(Check(longer, true).loaded);
    }
    return 0;
}
