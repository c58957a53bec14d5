// The camera RAW reader on any bytes. The first byte sets the check's settings (bit 0: strict);
// the rest is the file. Every input must end in a verdict: a picture within the pixel cap, one
// of the program's own errors, or "not checked", with the decode budget given back either way; a
// crash, a sanitizer report or a foreign exception (none may cross LibRaw's callbacks or
// libjpeg's) is a finding. (Bytes appended may change a verdict: LibRaw tells some cameras by
// their files' sizes.)

#include <memory>
#include <span>

#include "base/errors.h"
#include "formats/decode_budget.h"
#include "formats/format_settings.h"
#include "formats/raw_reader.h"
#include "fuzz_target.h"
#include "jpeg/embedded_jpeg.h"

namespace {

constexpr uint64_t kCap = uint64_t{1} << 20;  // a megapixel: an unpack stays small and quick

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::span<const uint8_t> file(data + 1, size - 1);
    velbrin::FormatSettings settings;
    settings.maxPixels = kCap;
    settings.strict = (data[0] & 1) != 0;
    settings.budget = std::make_shared<velbrin::DecodeBudget>(uint64_t{256} << 20);
    velbrin::TRawImage reader(settings, velbrin::TestEmbeddedJpeg);
    bool loaded = true;
    try {
        reader.LoadFromBytes(file);
    } catch (const velbrin::EVelbrinError&) {
        loaded = false;
    }
    FUZZ_CHECK(settings.budget->InUse() == 0);
    if (!loaded) return 0;
    FUZZ_CHECK(reader.Width() >= 1 && reader.Height() >= 1);
    FUZZ_CHECK(static_cast<uint64_t>(reader.Width()) * static_cast<uint64_t>(reader.Height()) <=
               kCap);
    return 0;
}
