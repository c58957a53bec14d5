// The JPEG 2000 reader on any bytes. Every input must end in a verdict: a picture within the
// pixel cap, or one of the program's own errors, with the decode budget given back either way;
// a crash, a sanitizer report or a foreign exception is a finding. A file that passes has a
// JPEG 2000 signature and passes with junk after it, at the same size.

#include <memory>
#include <span>
#include <vector>

#include "base/errors.h"
#include "formats/decode_budget.h"
#include "formats/format_settings.h"
#include "formats/jp2_reader.h"
#include "fuzz_target.h"

namespace {

constexpr uint64_t kCap = uint64_t{1} << 20;  // a megapixel: a decode stays small and quick

bool Loads(std::span<const uint8_t> file, int* width, int* height) {
    velbrin::FormatSettings settings;
    settings.maxPixels = kCap;
    settings.budget = std::make_shared<velbrin::DecodeBudget>(uint64_t{256} << 20);
    velbrin::TJp2Image reader(settings);
    bool loaded = true;
    try {
        reader.LoadFromBytes(file);
    } catch (const velbrin::EVelbrinError&) {
        loaded = false;
    }
    FUZZ_CHECK(settings.budget->InUse() == 0);
    *width = reader.Width();
    *height = reader.Height();
    return loaded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> file(data, size);
    int width = 0, height = 0;
    if (!Loads(file, &width, &height)) return 0;
    FUZZ_CHECK(velbrin::SniffJp2(file));
    FUZZ_CHECK(width >= 1 && height >= 1);
    FUZZ_CHECK(static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= kCap);
    std::vector<uint8_t> padded(file.begin(), file.end());
    padded.insert(padded.end(), {'j', 'u', 'n', 'k', 0, 0, 0, 0});
    int w2 = 0, h2 = 0;
    FUZZ_CHECK(Loads(padded, &w2, &h2));
    FUZZ_CHECK(w2 == width && h2 == height);
    return 0;
}
