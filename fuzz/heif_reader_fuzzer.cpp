// The HEIF and AVIF reader on any bytes. The first byte's low bit asks for the strict check; the
// rest is the file, read by the reader its brands choose (HEIF when they choose neither). Every
// input must end in a verdict: a picture within the pixel cap, or one of the program's own
// errors. A file the plain check fails must fail the strict one too.

#include <memory>
#include <span>

#include "base/errors.h"
#include "formats/decode_budget.h"
#include "formats/format_settings.h"
#include "formats/heif_items.h"
#include "formats/heif_reader.h"
#include "fuzz_target.h"

namespace {

constexpr uint64_t kCap = uint64_t{1} << 22;  // 4 megapixels: a decode stays small

struct Outcome {
    bool loaded = false;
    int width = 0;
    int height = 0;
};

Outcome Check(std::span<const uint8_t> file, bool strict) {
    velbrin::FormatSettings settings;
    settings.maxPixels = kCap;
    settings.strict = strict;
    settings.budget = std::make_shared<velbrin::DecodeBudget>(uint64_t{256} << 20);
    std::unique_ptr<velbrin::TGraphic> reader = velbrin::LooksLikeAvif(file)
                                                    ? velbrin::CreateAvifReader(settings)
                                                    : velbrin::CreateHeifReader(settings);
    try {
        reader->LoadFromBytes(file);
    } catch (const velbrin::EVelbrinError&) {
        FUZZ_CHECK(settings.budget->InUse() == 0);
        return {};
    }
    FUZZ_CHECK(settings.budget->InUse() == 0);
    return {true, reader->Width(), reader->Height()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool strict = (data[0] & 1) != 0;
    const std::span<const uint8_t> file(data + 1, size - 1);
    // The item table never reads outside the file, whatever it holds.
    (void)velbrin::ReadHeifItems(file);
    const Outcome plain = Check(file, false);
    if (plain.loaded) {
        FUZZ_CHECK(plain.width >= 1 && plain.height >= 1);
        FUZZ_CHECK(static_cast<uint64_t>(plain.width) * static_cast<uint64_t>(plain.height) <=
                   kCap);
        FUZZ_CHECK(velbrin::SniffHeifBrand(file) != velbrin::HeifBrand::kNone);
    }
    if (strict) {
        const Outcome checked = Check(file, true);
        if (!plain.loaded) FUZZ_CHECK(!checked.loaded);
    }
    return 0;
}
