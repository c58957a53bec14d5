// The JPEG completeness test on in-memory data: the header read of the picture load test, then
// the full decode and the bottom-row inspection, on any bytes. Every input must end in a verdict
// or one of the program's own errors.

#include <span>

#include "errors.h"
#include "fuzz_target.h"
#include "graphics.h"
#include "jpeg_complete.h"

namespace {

// The decode's time grows with the size the header declares, not with the input: a 200-byte
// file may declare 65500 x 65500 pixels. Such pictures are decoded by the fault tests; here they
// would only turn every run into a timeout, so the target decodes pictures of up to 4 megapixels.
constexpr uint64_t kMaxPixels = uint64_t{1} << 22;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    velbrin::TJPEGImage jpeg;
    try {
        jpeg.LoadFromBytes(bytes);
    } catch (const velbrin::EVelbrinError&) {
        return 0;  // the picture load test fails it; the completeness test never runs
    }
    if (jpeg.Empty()) return 0;
    const int width = jpeg.Width();
    const int height = jpeg.Height();
    FUZZ_CHECK(width >= 1 && width <= 65500 && height >= 1 && height <= 65500);
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxPixels) return 0;

    velbrin::jpegwall::DecodeLimits limits;
    limits.maxMemoryToUse = 256L << 20;
    velbrin::jpegwall::Warnings warnings;
    bool complete = false;
    try {
        complete = velbrin::JpegBytesLookComplete(jpeg.Bytes(), width, height, limits, &warnings);
    } catch (const velbrin::EVelbrinError&) {
        return 0;
    }
    // A picture one pixel high has no sample, so it is never judged complete.
    if (height == 1) FUZZ_CHECK(!complete);
    // The first damage warning is kept exactly when there was one.
    FUZZ_CHECK((warnings.firstDamageCode != 0) == (warnings.prematureEnd + warnings.corruptData > 0));
    return 0;
}
