// The TIFF reader on any bytes. The first byte sets the check's settings (bit 0: strict); the
// rest is the file. Every input must end in a verdict: a picture, or one of the program's own
// errors; a crash, a sanitizer report, a foreign exception (none may cross libtiff's callbacks)
// or an allocation beyond the bound libtiff is given is a finding. A picture that loads has the
// TIFF signature and fits the cap, and strict changes nothing. The walk that vouches for
// uncompressed and LZW strips without libtiff's decode gives the verdict libtiff's decode of
// every strip gives, in full (message, detail, intact part), of the file in memory and of the
// file read where it lies; and a file that passes read where it lies passes in memory, the same
// picture (one that fails there the scan reads again in memory, whose words it keeps). (Bytes
// appended may change a verdict: libtiff estimates a missing StripByteCounts from the file's
// size.)

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/platform.h"
#include "formats/format_settings.h"
#include "formats/tiff_reader.h"
#include "fuzz_target.h"

namespace {

// libtiff's single allocations stay at 64 MiB, its floor, for caps this small.
constexpr uint64_t kFuzzMaxPixels = uint64_t{1} << 20;

struct Verdict {
    bool loaded = false;
    std::string error;
    std::string detail;
    int width = 0;
    int height = 0;
    int pages = 0;
    std::optional<velbrin::IntactPart> intact;
    bool operator==(const Verdict&) const = default;
};

Verdict Check(const std::vector<uint8_t>& file, const velbrin::FormatSettings& settings) {
    velbrin::TTiffImage picture(settings);
    try {
        picture.LoadFromBytes(file);
    } catch (const velbrin::EVelbrinError& e) {
        return {false, e.what(), e.Detail(), 0, 0, 0, e.Intact()};
    }
    return {true, {}, {}, picture.Width(), picture.Height(), picture.PageCount(), {}};
}

// The input written out, for the reader to read where it lies: one file a fuzzing process,
// removed at its end.
const std::string& InputPath() {
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string name = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                           "/velbrin-tiff-fuzz-" + std::to_string(::getpid()) + ".tif";
        std::atexit([] { std::remove(InputPath().c_str()); });
        return name;
    }();
    return path;
}

// The verdict on the input written out by WriteInput.
Verdict CheckWhereItLies(const velbrin::FormatSettings& settings) {
    velbrin::TTiffImage picture(settings);
    try {
        picture.LoadFromOpenedFile(velbrin::platform::OpenedFile(InputPath(), "fuzz.tif"));
    } catch (const velbrin::EVelbrinError& e) {
        return {false, e.what(), e.Detail(), 0, 0, 0, e.Intact()};
    }
    return {true, {}, {}, picture.Width(), picture.Height(), picture.PageCount(), {}};
}

bool WriteInput(const std::vector<uint8_t>& file) {
    std::FILE* out = std::fopen(InputPath().c_str(), "wb");
    if (out == nullptr) return false;
    const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    return std::fclose(out) == 0 && written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    velbrin::FormatSettings settings;
    settings.strict = (data[0] & 1) != 0;
    settings.maxPixels = kFuzzMaxPixels;
    const std::vector<uint8_t> file(data + 1, data + size);
    velbrin::SetTiffStripWalk(false);
    const Verdict libtiff = Check(file, settings);
    velbrin::SetTiffStripWalk(true);
    const Verdict verdict = Check(file, settings);
    FUZZ_CHECK(verdict == libtiff);
    // Strict and lenient checks of a TIFF are the same.
    velbrin::FormatSettings other = settings;
    other.strict = !settings.strict;
    FUZZ_CHECK(Check(file, other) == verdict);
    if (WriteInput(file)) {
        velbrin::SetTiffStripWalk(false);
        const Verdict libtiffWhereItLies = CheckWhereItLies(settings);
        velbrin::SetTiffStripWalk(true);
        const Verdict whereItLies = CheckWhereItLies(settings);
        FUZZ_CHECK(whereItLies == libtiffWhereItLies);
        if (whereItLies.loaded) FUZZ_CHECK(whereItLies == verdict);
    }
    if (!verdict.loaded) return 0;

    FUZZ_CHECK(velbrin::SniffTiff(file));
    FUZZ_CHECK(verdict.width >= 1 && verdict.height >= 1 && verdict.pages >= 1);
    FUZZ_CHECK(static_cast<uint64_t>(verdict.width) * verdict.height <= kFuzzMaxPixels);
    return 0;
}
