// The JPEG completeness test on in-memory data: the header read of the picture load test, then
// the decode and the bottom-row inspection, on any bytes. Every input must end in a verdict or
// one of the program's own errors, and the partial decode, and the lean passes before it (baseline
// and progressive), must agree with the full decode of every row: the same verdict and what
// decided it, or the same error, and the same damage warnings.

#include <optional>
#include <span>
#include <string>

#include "base/errors.h"
#include "fuzz_target.h"
#include "jpeg/jpeg_complete.h"
#include "jpeg/jpeg_reader.h"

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

    struct Outcome {
        std::optional<bool> complete;  // unset when the test raised
        std::string error;
        std::string why;  // what decided a false verdict
        velbrin::JpegWarnings warnings;
    };
    const auto run = [&](velbrin::DecodePath path) {
        velbrin::DecodeLimits limits;
        limits.maxMemoryToUse = 256L << 20;
        limits.path = path;
        Outcome outcome;
        try {
            outcome.complete = velbrin::JpegBytesLookComplete(
                jpeg.Bytes(), width, height, limits, &outcome.warnings, nullptr, &outcome.why);
        } catch (const velbrin::EVelbrinError& e) {
            outcome.error = e.what();
        }
        return outcome;
    };
    const Outcome full = run(velbrin::DecodePath::kReference);
    for (const auto path :
         {velbrin::DecodePath::kLibjpeg, velbrin::DecodePath::kAuto, velbrin::DecodePath::kLean}) {
        const Outcome fast = run(path);
        FUZZ_CHECK(fast.complete == full.complete);
        FUZZ_CHECK(fast.error == full.error);
        FUZZ_CHECK(fast.why == full.why);
        if (full.error.empty()) {
            FUZZ_CHECK((fast.warnings.prematureEnd > 0) == (full.warnings.prematureEnd > 0));
            FUZZ_CHECK((fast.warnings.corruptData > 0) == (full.warnings.corruptData > 0));
            FUZZ_CHECK(fast.warnings.firstDamageCode == full.warnings.firstDamageCode);
        }
    }
    // A picture one pixel high has no sample, so it is never judged complete.
    if (height == 1) FUZZ_CHECK(full.complete != true);
    // The first damage warning is kept exactly when there was one.
    FUZZ_CHECK((full.warnings.firstDamageCode != 0) ==
               (full.warnings.prematureEnd + full.warnings.corruptData > 0));
    return 0;
}
