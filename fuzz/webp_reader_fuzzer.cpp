// The WebP reader on any bytes. The first byte sets the check's settings (bit 0: strict); the
// rest is the file. Every input must end in a verdict: a picture, or one of the program's own
// errors; a crash, a sanitizer report, a foreign exception or an allocation beyond the pixel
// cap's bound is a finding. A verdict must also keep the rules the container decides: only
// RIFF/WEBP content loads, a loaded picture is within the cap, bytes after the RIFF change
// nothing, and a file cut before its RIFF ends fails.

#include <string>
#include <vector>

#include "base/errors.h"
#include "formats/format_settings.h"
#include "formats/webp_reader.h"
#include "fuzz_target.h"

namespace {

// Small enough that a decode stays far inside the fuzzer's allocation limit.
constexpr uint64_t kFuzzMaxPixels = uint64_t{1} << 20;

struct Verdict {
    bool loaded = false;
    std::string error;
    int width = 0;
    int height = 0;
    int frames = 0;
    bool operator==(const Verdict&) const = default;
};

Verdict Check(const std::vector<uint8_t>& file, const velbrin::FormatSettings& settings) {
    velbrin::TWebPImage picture(settings);
    try {
        picture.LoadFromBytes(file);
    } catch (const velbrin::EVelbrinError& e) {
        return {false, e.what(), 0, 0, 0};
    }
    return {true, {}, picture.Width(), picture.Height(), picture.FrameCount()};
}

uint64_t RiffEnd(const std::vector<uint8_t>& file) {
    return 8 + (static_cast<uint64_t>(file[4]) | static_cast<uint64_t>(file[5]) << 8 |
                static_cast<uint64_t>(file[6]) << 16 | static_cast<uint64_t>(file[7]) << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    velbrin::FormatSettings settings;
    settings.strict = (data[0] & 1) != 0;
    settings.maxPixels = kFuzzMaxPixels;
    const std::vector<uint8_t> file(data + 1, data + size);
    const Verdict verdict = Check(file, settings);
    if (!verdict.loaded) return 0;

    FUZZ_CHECK(velbrin::SniffWebP(file));
    FUZZ_CHECK(verdict.width >= 1 && verdict.height >= 1 && verdict.frames >= 1);
    FUZZ_CHECK(static_cast<uint64_t>(verdict.width) * verdict.height <= kFuzzMaxPixels);
    const uint64_t riffEnd = RiffEnd(file);
    FUZZ_CHECK(riffEnd <= file.size());
    // Junk after the file, or after the RIFF, is harmless.
    std::vector<uint8_t> longer = file;
    longer.insert(longer.end(), {'R', 'I', 'F', 'F', 0xFF, 0});
    FUZZ_CHECK(Check(longer, settings) == verdict);
    // The RIFF cut by one byte is a cut file.
    std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<long>(riffEnd - 1));
    FUZZ_CHECK(!Check(cut, settings).loaded);
    return 0;
}
