// The search for zero-filled data on any bytes, as the thorough rules run it on every file they
// read, before any reader. The first byte picks the shortest run that counts (1 to 256 bytes, or
// the rules' own); the rest is the file. Every input must end in an answer within the file: a
// run of zero bytes at least that long, or nothing. Anything else (a crash, a sanitizer report,
// a run that is not zeros, not where it says, shorter than asked) is a finding, and so is a
// file whose zeros at its end were found but not once they begin earlier.

#include <algorithm>
#include <optional>
#include <vector>

#include "formats/zero_fill.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint64_t minimum = data[0] == 0 ? velbrin::kZeroRunMinimum : data[0];
    const std::vector<uint8_t> file(data + 1, data + size);
    const std::optional<velbrin::ZeroRun> run = velbrin::FindZeroFilledData(file, minimum);
    if (!run) return 0;
    FUZZ_CHECK(run->length >= minimum);
    FUZZ_CHECK(run->offset <= file.size() && run->length <= file.size() - run->offset);
    const auto begin = file.begin() + static_cast<std::ptrdiff_t>(run->offset);
    FUZZ_CHECK(std::all_of(begin, begin + static_cast<std::ptrdiff_t>(run->length),
                           [](uint8_t b) { return b == 0; }));
    FUZZ_CHECK(run->toEnd == (run->offset + run->length == file.size()));
    // More zeros where these are never hide them: the same file with its zeros run on to its
    // end gives a run there too.
    std::vector<uint8_t> longer(file.begin(), begin);
    longer.resize(file.size(), 0);
    if (run->toEnd) FUZZ_CHECK(velbrin::FindZeroFilledData(longer, minimum).has_value());
    return 0;
}
