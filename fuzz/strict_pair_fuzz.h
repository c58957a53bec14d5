#pragma once
// The common body of a content-mode reader's fuzz target that judges each input twice, with the
// default and the strict settings: every input ends in a pass or one of the program's own errors,
// within the pixel cap; an intact part never reaches its whole; what passes strict settings
// passes the default ones; and bytes after the end of a file that passed strict settings never
// change its verdict.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/errors.h"
#include "formats/format_settings.h"
#include "fuzz_target.h"

namespace velbrin::fuzz {

// A file of a few kilobytes may declare a gigapixel; the readers' own tests judge such files.
// Here the cap keeps every input to a few megapixels of decoding.
inline constexpr uint64_t kStrictPairMaxPixels = uint64_t{1} << 22;

struct StrictPairOutcome {
    bool loaded = false;
    std::string error;
    std::optional<IntactPart> intact;
};

// minSide: the least width and height a picture that loads may have.
template <typename Reader>
StrictPairOutcome CheckOnce(std::span<const uint8_t> bytes, bool strict, int minSide) {
    FormatSettings settings;
    settings.maxPixels = kStrictPairMaxPixels;
    settings.strict = strict;
    Reader reader(settings);
    StrictPairOutcome outcome;
    try {
        reader.LoadFromBytes(bytes);
        outcome.loaded = true;
        FUZZ_CHECK(reader.Width() >= minSide && reader.Height() >= minSide);
        FUZZ_CHECK(uint64_t(reader.Width()) * uint64_t(reader.Height()) <= kStrictPairMaxPixels);
    } catch (const EVelbrinError& e) {
        outcome.error = e.what();
        outcome.intact = e.Intact();
        FUZZ_CHECK(!outcome.error.empty());
        if (outcome.intact) FUZZ_CHECK(outcome.intact->intact < outcome.intact->total);
    }
    return outcome;
}

// One fuzz input; `tail` is appended after a file that passed strict settings.
template <typename Reader>
int CheckStrictPair(const uint8_t* data, size_t size, int minSide, std::span<const uint8_t> tail) {
    const std::span<const uint8_t> bytes(data, size);
    const StrictPairOutcome lenient = CheckOnce<Reader>(bytes, false, minSide);
    const StrictPairOutcome strict = CheckOnce<Reader>(bytes, true, minSide);
    if (strict.loaded) {
        FUZZ_CHECK(lenient.loaded);
        std::vector<uint8_t> longer(bytes.begin(), bytes.end());
        longer.insert(longer.end(), tail.begin(), tail.end());
        FUZZ_CHECK(CheckOnce<Reader>(longer, true, minSide).loaded);
    }
    return 0;
}

}  // namespace velbrin::fuzz
