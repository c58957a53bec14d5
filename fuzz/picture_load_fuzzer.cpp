// The picture load test on any bytes. The first byte picks the file's name, and so its reader;
// the rest is the file's content. Every input must end in a verdict: a picture, or one of the
// program's own errors. Anything else (a crash, a sanitizer report, a foreign exception, an
// allocation far beyond the input's size) is a finding.

#include <iterator>
#include <string>
#include <vector>

#include "errors.h"
#include "fuzz_target.h"
#include "graphics.h"

namespace {

using velbrin::TGraphic;

// Every registered extension, one in another letter case, and one no reader takes.
constexpr const char* kNames[] = {
    "FUZZ.BMP", "FUZZ.ICO", "FUZZ.WMF", "FUZZ.EMF", "FUZZ.JPG", "FUZZ.JPEG", "fuzz.Jpg", "FUZZ.GIF",
};

const bool kRegistered = (velbrin::RegisterJpegImageFormat(), true);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FUZZ_CHECK(kRegistered);
    if (size == 0) return 0;
    const std::string name = kNames[data[0] % std::size(kNames)];
    const std::vector<uint8_t> file(data + 1, data + size);
    const std::string ext = velbrin::AsciiLower(velbrin::ExtractFileExt(name));

    velbrin::TPicture holder;
    bool loaded = true;
    try {
        holder.LoadFromBytes(name, file);
    } catch (const velbrin::EVelbrinError&) {
        loaded = false;
    }
    const TGraphic* graphic = holder.Graphic();
    // A failed load leaves the holder as it was; a load that succeeds fills it.
    FUZZ_CHECK(loaded == (graphic != nullptr));

    // The rules that decide a verdict from the first bytes alone.
    const auto startsWith = [&](uint8_t a, uint8_t b) {
        return file.size() >= 2 && file[0] == a && file[1] == b;
    };
    if (ext == "gif") {
        FUZZ_CHECK(!loaded);
    } else if (ext == "jpg" || ext == "jpeg") {
        if (file.empty()) FUZZ_CHECK(loaded && graphic->Empty());
        if (!file.empty() && !startsWith(0xFF, 0xD8)) FUZZ_CHECK(!loaded);
        if (loaded) {
            FUZZ_CHECK(std::string(graphic->KindName()) == "TJPEGImage");
            if (!file.empty()) {
                FUZZ_CHECK(graphic->Width() >= 1 && graphic->Width() <= 65500);
                FUZZ_CHECK(graphic->Height() >= 1 && graphic->Height() <= 65500);
            }
        }
    } else if (ext == "bmp") {
        if (file.empty()) FUZZ_CHECK(loaded);
        if (!file.empty() && (file.size() < 14 || !startsWith('B', 'M'))) FUZZ_CHECK(!loaded);
        if (loaded) FUZZ_CHECK(std::string(graphic->KindName()) == "TBitmap");
    } else if (ext == "ico") {
        // Only the 6-byte header is examined, and its type must be 0 or 1.
        const bool typeOk = file.size() >= 6 && file[3] == 0 && file[2] <= 1;
        FUZZ_CHECK(loaded == typeOk);
        if (loaded) FUZZ_CHECK(std::string(graphic->KindName()) == "TIcon");
    } else {
        // An enhanced metafile (record type 1 and " EMF" at byte 40, more than 100 bytes) or a
        // placeable Windows metafile (its key first); nothing else loads.
        const auto u32At = [&](size_t at) {
            return static_cast<uint32_t>(file[at] | file[at + 1] << 8 | file[at + 2] << 16 |
                                         static_cast<uint32_t>(file[at + 3]) << 24);
        };
        const bool enhanced = file.size() > 100 && u32At(0) == 1 && u32At(40) == 0x464D4520;
        const bool placeable = file.size() >= 22 && u32At(0) == 0x9AC6CDD7;
        if (!enhanced && !placeable) FUZZ_CHECK(!loaded);
        if (loaded) FUZZ_CHECK(std::string(graphic->KindName()) == "TMetafile");
    }
    return 0;
}
