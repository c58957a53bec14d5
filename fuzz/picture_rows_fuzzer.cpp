// The row decoders of every kind (check/picture_rows.h) on any bytes, at a cap of 4 megapixels:
// what the HTML report's and the window's pictures are made of. A JPEG is decoded at 1/8 and
// has no cap of its own, as its check has none.

#include <cstdint>
#include <memory>
#include <span>

#include "check/picture_rows.h"
#include "formats/decode_budget.h"
#include "fuzz_target.h"

namespace {

constexpr uint64_t kMaxPixels = uint64_t{1} << 22;

// Checks what a decoder hands on, and reads every sample it is given.
class CheckingSink final : public velbrin::RowSink {
public:
    bool Begin(uint32_t width, uint32_t height) noexcept override {
        FUZZ_CHECK(!began_);
        FUZZ_CHECK(width > 0 && height > 0);
        began_ = true;
        return true;
    }
    void Pixels(uint32_t, uint32_t, uint32_t step, int channels,
                std::span<const uint8_t> samples) noexcept override {
        FUZZ_CHECK(began_);
        FUZZ_CHECK(channels >= 1 && channels <= 4 && step >= 1);
        FUZZ_CHECK(samples.size() % static_cast<size_t>(channels) == 0);
        for (const uint8_t sample : samples) sum_ += sample;
    }
    uint32_t WantedSide() const noexcept override { return 64; }
    bool Began() const { return began_; }

private:
    bool began_ = false;
    uint64_t sum_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velbrin::FormatSettings formats;
    formats.maxPixels = kMaxPixels;
    formats.budget = std::make_shared<velbrin::DecodeBudget>(uint64_t{256} << 20);
    velbrin::DecodeLimits limits;
    limits.maxMemoryToUse = 64L << 20;
    CheckingSink sink;
    const velbrin::DecodedRows decoded =
        velbrin::DecodePictureRows({data, size}, sink, limits, formats);
    FUZZ_CHECK(decoded.began == sink.Began());
    if (decoded.damage) FUZZ_CHECK(decoded.damage->intact <= decoded.damage->total);
    return 0;
}
