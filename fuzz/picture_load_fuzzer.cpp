// The picture load test on any bytes. The first byte picks the file's name, and so its reader;
// the rest is the file's content. Every input must end in a verdict: a picture, or one of the
// program's own errors. Anything else (a crash, a sanitizer report, a foreign exception, an
// allocation far beyond the input's size) is a finding, and so is a verdict that breaks a rule
// checked here: the rules the first bytes decide, a failed load that touches the holder, a
// verdict that changes with the letter case of the extension or between "wmf" and "emf" or
// "jpg" and "jpeg", or a reader whose copying and non-copying reads disagree.

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/text.h"
#include "check/format_registry.h"
#include "check/picture_holder.h"
#include "formats/bitmap_reader.h"
#include "formats/icon_reader.h"
#include "formats/metafile_reader.h"
#include "fuzz_target.h"
#include "jpeg/jpeg_reader.h"

namespace {

using velbrin::TGraphic;

// Every registered extension, one in another letter case, and one no reader takes; beside each,
// a name the same reader takes, so that both must give the same verdict.
struct NamePair {
    const char* name;
    const char* twin;
};
constexpr NamePair kNames[] = {
    {"FUZZ.BMP", "fuzz.bmp"},  {"FUZZ.ICO", "a.b.Ico"},   {"FUZZ.WMF", "fuzz.emf"},
    {"FUZZ.EMF", "fuzz.Wmf"},  {"FUZZ.JPG", "fuzz.jpeg"}, {"FUZZ.JPEG", "x.jpg"},
    {"fuzz.Jpg", "FUZZ.JPEG"}, {"FUZZ.GIF", "fuzz.gif"},
};

// What a load gave: enough to tell two verdicts apart.
struct Outcome {
    bool loaded = false;
    std::string error;
    std::string kind;
    int width = 0;
    int height = 0;
    bool empty = false;
    bool operator==(const Outcome&) const = default;
};

Outcome Describe(const TGraphic* graphic) {
    return {true, {}, graphic->KindName(), graphic->Width(), graphic->Height(), graphic->Empty()};
}

Outcome LoadAs(const std::string& name, const std::vector<uint8_t>& file) {
    velbrin::TPicture holder;
    try {
        holder.LoadFromBytes(name, file);
    } catch (const velbrin::EVelbrinError& e) {
        return {false, e.what(), {}, 0, 0, false};
    }
    return Describe(holder.Graphic());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const NamePair names = kNames[data[0] % std::size(kNames)];
    const std::string name = names.name;
    const std::vector<uint8_t> file(data + 1, data + size);
    const std::string ext = velbrin::AsciiLower(velbrin::ExtractFileExt(name));

    // The holder holds a picture already: an empty bitmap.
    velbrin::TPicture holder;
    holder.LoadFromBytes("before.bmp", {});
    const TGraphic* before = holder.Graphic();
    FUZZ_CHECK(before != nullptr);
    bool loaded = true;
    std::string error;
    try {
        holder.LoadFromBytes(name, file);
    } catch (const velbrin::EVelbrinError& e) {
        loaded = false;
        error = e.what();
    }
    // A failed load leaves the holder exactly as it was; a load that succeeds replaces its
    // picture.
    const TGraphic* graphic = loaded ? holder.Graphic() : nullptr;
    FUZZ_CHECK(loaded ? holder.Graphic() != before : holder.Graphic() == before);

    // The same reader under another name gives the same verdict; for an extension no reader
    // takes, the message names the extension as written, so only the verdict is compared.
    const Outcome outcome = loaded ? Describe(graphic) : Outcome{false, error, {}, 0, 0, false};
    const Outcome twin = LoadAs(names.twin, file);
    if (ext == "gif") {
        FUZZ_CHECK(!twin.loaded);
    } else {
        FUZZ_CHECK(twin == outcome);
    }
    // The reader itself, given the bytes without a copy, agrees with the load.
    if (ext != "gif") {
        std::unique_ptr<TGraphic> fresh = velbrin::FormatRegistry::Instance().Find(ext)->create();
        Outcome direct;
        try {
            fresh->LoadFromBytes(file);
            direct = Describe(fresh.get());
        } catch (const velbrin::EVelbrinError& e) {
            direct = {false, e.what(), {}, 0, 0, false};
        }
        FUZZ_CHECK(direct == outcome);
    }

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
