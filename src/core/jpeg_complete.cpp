#include "jpeg_complete.h"

#include <algorithm>
#include <cassert>
#include <new>
#include <optional>
#include <vector>

#include "errors.h"
#include "jpeg_image.h"
#include "jpeg_lean.h"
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
    plan.rowsFromBottom =
        std::min<size_t>((bytes + rowBytes - 1) / rowBytes, static_cast<size_t>(height));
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

namespace {

// Which undithered grays the 236-level Floyd-Steinberg dithering can turn into 128. The
// quantizer maps only 129 to the level 128, and every value to the nearest level at or below it,
// one below at most; the errors it spreads, weighted by sixteenths that add up to one, therefore
// raise a pixel by one at most. So only 128 and 129 can come out as 128; one more keeps a margin
// for a libjpeg that rounds its levels differently.
constexpr uint8_t kLowestToDitherToMidGray = 128;
constexpr uint8_t kHighestToDitherToMidGray = 130;

// What a partial decode's rows say, or nothing when the full decode has to decide.
std::optional<bool> VerdictOfPartial(jpegwall::PartialOutcome outcome,
                                     std::span<const uint8_t> rows, int height) {
    switch (outcome) {
        case jpegwall::PartialOutcome::kRendered:
            return InspectBottomRows(rows, height);
        case jpegwall::PartialOutcome::kUndithered: {
            // A grayscale render pixel is one gray in blue, green and red: the gray check fails
            // it only at 128, and any other gray decides the first sample, taken when H >= 2.
            const uint8_t gray = rows[0];
            if (gray < kLowestToDitherToMidGray || gray > kHighestToDitherToMidGray) {
                return height >= 2;
            }
            return std::nullopt;
        }
        case jpegwall::PartialOutcome::kNotApplicable:
            return std::nullopt;
    }
    return std::nullopt;
}

// The partial decode's verdict, or nothing when the full decode has to decide.
std::optional<bool> PartialVerdict(std::span<const uint8_t> bytes, int height,
                                   const jpegwall::DecodeLimits& limits,
                                   jpegwall::Warnings* warnings, std::vector<uint8_t>& rows) {
    jpegwall::PartialOutcome outcome = jpegwall::PartialOutcome::kNotApplicable;
    const int code = jpegwall::DecodeBottomRowsPartial(
        bytes.data(), bytes.size(), &limits, rows.data(), rows.size(), warnings, &outcome);
    if (code != 0) throw EJPEG(FormatMessage(msg::kJpegError, code));
    return VerdictOfPartial(outcome, rows, height);
}

// A hand-over larger than this is given back after use rather than kept for the next file.
constexpr size_t kHandOverKept = size_t{8} << 20;

// The lean pass's verdict: the partial decode of the small JPEG it hands over. Nothing when the
// lean pass declines, when that decode cannot decide, and when libjpeg raises an error there
// (the file's own decode then names it).
std::optional<bool> LeanVerdict(std::span<const uint8_t> bytes, int height, size_t rowsFromBottom,
                                const jpegwall::DecodeLimits& limits, jpegwall::Warnings* warnings,
                                std::vector<uint8_t>& rows) {
    thread_local std::vector<uint8_t> handOver;
    std::optional<bool> verdict;
    bool built = false;
    try {
        built = jpeglean::BuildBottomHandOver(bytes, rowsFromBottom, handOver);
    } catch (const std::bad_alloc&) {
        built = false;  // libjpeg's road needs no hand-over
    }
    if (built) {
        jpegwall::Warnings seen;
        jpegwall::PartialOutcome outcome = jpegwall::PartialOutcome::kNotApplicable;
        const int code = jpegwall::DecodeBottomRowsPartial(
            handOver.data(), handOver.size(), &limits, rows.data(), rows.size(), &seen, &outcome);
        if (code == 0) verdict = VerdictOfPartial(outcome, rows, height);
        if (verdict.has_value() && warnings != nullptr) *warnings = seen;
    }
    if (handOver.capacity() > kHandOverKept) std::vector<uint8_t>().swap(handOver);
    return verdict;
}

}  // namespace

bool JpegBytesLookComplete(std::span<const uint8_t> bytes, int width, int height,
                           const jpegwall::DecodeLimits& limits, jpegwall::Warnings* warnings,
                           JpegDecodeRoute* route) {
    // An empty picture has no bottom row to ask for.
    if (width < 1 || height < 1) throw EInvalidGraphicOperation(msg::kScanLineRange);
    const SamplePlan plan = PlanBottomRowSamples(width, height);
    std::vector<uint8_t> rows;
    try {
        rows.resize(plan.bytesNeeded);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(msg::kOutOfMemory);
    }
    JpegDecodeRoute taken = JpegDecodeRoute::kFull;
    if (limits.path != jpegwall::DecodePath::kReference && jpegwall::PartialDecodeAvailable()) {
        if (limits.path == jpegwall::DecodePath::kAuto) {
            const std::optional<bool> verdict =
                LeanVerdict(bytes, height, plan.rowsFromBottom, limits, warnings, rows);
            if (verdict.has_value()) {
                if (route != nullptr) *route = JpegDecodeRoute::kLean;
                return *verdict;
            }
        }
        if (route != nullptr) *route = JpegDecodeRoute::kPartial;  // also when it raises
        const std::optional<bool> verdict = PartialVerdict(bytes, height, limits, warnings, rows);
        if (verdict.has_value()) return *verdict;
        if (warnings != nullptr) *warnings = {};  // the full decode reports them again
        taken = JpegDecodeRoute::kPartialThenFull;
    }
    if (route != nullptr) *route = taken;
    const int code = jpegwall::DecodeBottomRows(bytes.data(), bytes.size(), &limits, rows.data(),
                                                rows.size(), warnings);
    if (code != 0) throw EJPEG(FormatMessage(msg::kJpegError, code));
    return InspectBottomRows(rows, height);
}

namespace {
constexpr uint16_t kStartOfImage = 0xD8FF;  // the bytes FF D8, read little-endian
}  // namespace

bool IsJpegComplete(const TestTarget& target, const jpegwall::DecodeLimits& limits,
                    jpegwall::Warnings* warnings, const TPicture* loaded) {
    if (!platform::FileExistsWithDosTime(target.path)) return false;
    if (platform::ReadHeaderWord(target.path) != kStartOfImage) return false;
    // The load test's bytes, when they came from this very file, unchanged since: the same
    // header read made of them what a fresh read would.
    const auto* held =
        loaded != nullptr ? dynamic_cast<const TJPEGImage*>(loaded->Graphic()) : nullptr;
    std::optional<std::vector<uint8_t>> fresh = platform::ReadFileDenyWriteUnlessUnchanged(
        target.path, target.name, held != nullptr ? loaded->Source() : platform::FileIdentity{});
    if (!fresh.has_value()) {
        return JpegBytesLookComplete(held->Bytes(), held->Width(), held->Height(), limits,
                                     warnings);
    }
    TJPEGImage jpeg;
    jpeg.LoadFromVector(std::move(*fresh));
    const int height = jpeg.Height();
    const int width = jpeg.Width();
    return JpegBytesLookComplete(jpeg.Bytes(), width, height, limits, warnings);
}

bool IsJpegContentComplete(std::span<const uint8_t> content, const jpegwall::DecodeLimits& limits,
                           jpegwall::Warnings* warnings) {
    if (content.size() < 2) throw EInOutError(100);
    if ((content[0] | (content[1] << 8)) != kStartOfImage) return false;
    TJPEGImage jpeg;
    jpeg.LoadFromBytes(content);
    return JpegBytesLookComplete(jpeg.Bytes(), jpeg.Width(), jpeg.Height(), limits, warnings);
}

}  // namespace velbrin
