#include "jpeg_complete.h"

#include <algorithm>
#include <cassert>
#include <new>
#include <vector>

#include "errors.h"
#include "platform.h"

namespace velbrin {

namespace {
constexpr size_t kBytesPerPixel = 4;
constexpr size_t kSampleStep = 16;  // every fourth pixel
constexpr uint8_t kBright = 225;
constexpr uint8_t kMidGray = 128;
}  // namespace

SamplePlan PlanBottomRowSamples(int width, int height) {
    assert(width >= 1 && height >= 1);
    const size_t limit = static_cast<size_t>(height) >> 1;
    size_t bytes = kBytesPerPixel;  // the gray check reads the bottom-left pixel
    if (limit > 0) {
        const size_t lastOffset = (limit - 1) / kSampleStep * kSampleStep;
        bytes = std::max(bytes, lastOffset + 3);
    }
    const size_t rowBytes = kBytesPerPixel * static_cast<size_t>(width);
    SamplePlan plan;
    plan.bytesNeeded = bytes;
    plan.rowsFromBottom = std::min<size_t>((bytes + rowBytes - 1) / rowBytes, static_cast<size_t>(height));
    return plan;
}

bool InspectBottomRows(std::span<const uint8_t> bottomUp, int height) {
    assert(bottomUp.size() >= kBytesPerPixel);
    // Gray check: blue, green and red exactly 128 (the fourth byte of a render pixel is 0).
    if (bottomUp[0] == kMidGray && bottomUp[1] == kMidGray && bottomUp[2] == kMidGray &&
        bottomUp[3] == 0) {
        return false;
    }
    // The samples are counted from the height, not the row length: a picture more than eight
    // times as high as it is wide is sampled on into the rows above the bottom one.
    const size_t limit = static_cast<size_t>(height) >> 1;
    for (size_t o = 0; o < limit; o += kSampleStep) {
        assert(o + 3 <= bottomUp.size());
        const uint8_t blue = bottomUp[o], green = bottomUp[o + 1], red = bottomUp[o + 2];
        if (blue < kBright) return true;
        if (green >= kBright && red >= kBright) return true;
    }
    return false;
}

bool JpegBytesLookComplete(std::span<const uint8_t> bytes, int width, int height,
                           const jpegwall::DecodeLimits& limits, jpegwall::Warnings* warnings) {
    // An empty picture has no bottom row to ask for.
    if (width < 1 || height < 1) throw EInvalidGraphicOperation(msg::kScanLineRange);
    const SamplePlan plan = PlanBottomRowSamples(width, height);
    std::vector<uint8_t> rows;
    try {
        rows.resize(plan.bytesNeeded);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(msg::kOutOfMemory);
    }
    const int code = jpegwall::DecodeBottomRows(bytes.data(), bytes.size(), &limits, rows.data(),
                                                rows.size(), warnings);
    if (code != 0) throw EJPEG(FormatMessage(msg::kJpegError, code));
    return InspectBottomRows(rows, height);
}

bool IsJpegComplete(const TestTarget& target, const jpegwall::DecodeLimits& limits,
                    jpegwall::Warnings* warnings) {
    if (!platform::FileExistsWithDosTime(target.path)) return false;
    constexpr uint16_t kStartOfImage = 0xD8FF;  // the bytes FF D8, read little-endian
    if (platform::ReadHeaderWord(target.path) != kStartOfImage) return false;
    TJPEGImage jpeg;
    jpeg.LoadFromVector(platform::ReadFileDenyWrite(target.path, target.name));
    const int height = jpeg.Height();
    const int width = jpeg.Width();
    return JpegBytesLookComplete(jpeg.Bytes(), width, height, limits, warnings);
}

}  // namespace velbrin
