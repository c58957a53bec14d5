#include "jpeg/jpeg_complete.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <new>
#include <optional>
#include <vector>

#include "base/errors.h"
#include "base/platform.h"
#include "base/text.h"
#include "formats/byte_reader.h"
#include "formats/format_reader.h"
#include "jpeg/internal/jpeg_wall.h"
#include "jpeg/jpeg_lean.h"
#include "jpeg/jpeg_lean_progressive.h"
#include "jpeg/jpeg_reader.h"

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

namespace {

bool IsLibjpegFill(const CodedPixel& coded) {
    return std::all_of(coded.value, coded.value + 4, [](uint8_t v) { return v == kMidGray; });
}

// What no sample decided, in words: where the samples lay and that each was bright blue
// (blue 225 or more without green and red 225 or more), so none was dark or white.
std::string UndecidedSamplesText(std::span<const uint8_t> bottomUp, size_t limit, int width) {
    const size_t samples = (limit + kSampleStep - 1) / kSampleStep;
    if (samples == 1) {
        return "bottom row sample at x=0 is bright blue, not dark or white (blue " +
               std::to_string(bottomUp[0]) + ", green " + std::to_string(bottomUp[1]) + ", red " +
               std::to_string(bottomUp[2]) + ")";
    }
    const size_t lastPixel = (samples - 1) * (kSampleStep / kBytesPerPixel);
    const size_t w = static_cast<size_t>(width);
    if (lastPixel < w) {
        return "bottom row samples at x=0 to x=" + std::to_string(lastPixel) +
               " (every fourth pixel) are all bright blue, none dark or white";
    }
    return "samples at every fourth pixel from the bottom-left one up to x=" +
           std::to_string(lastPixel % w) + ", " + std::to_string(lastPixel / w) +
           " rows above the bottom row, are all bright blue, none dark or white";
}

}  // namespace

bool InspectBottomRows(std::span<const uint8_t> bottomUp, int height) {
    return InspectBottomRows(bottomUp, 1, height, {}, nullptr);
}

bool InspectBottomRows(std::span<const uint8_t> bottomUp, int width, int height,
                       const CodedPixel& coded, std::string* why) {
    assert(bottomUp.size() >= kBytesPerPixel);
    const auto decided = [why](std::string reason) {
        if (why != nullptr) *why = std::move(reason);
        return false;
    };
    if (coded.components == 4) {
        // A four-component picture's render is our conversion: its mid-gray means nothing, the
        // coded fill does.
        if (IsLibjpegFill(coded)) {
            return decided(
                "bottom-left pixel has all four components at 128 (the picture is cut off)");
        }
    } else if (bottomUp[0] == kMidGray && bottomUp[1] == kMidGray && bottomUp[2] == kMidGray &&
               bottomUp[3] == 0) {
        // Gray check: blue, green and red exactly 128 (the fourth byte of a render pixel is 0).
        return decided("bottom-left pixel is mid-gray (the picture is cut off)");
    }
    // The samples are counted from the height, not the row length: a picture more than eight
    // times as high as it is wide is sampled on into the rows above the bottom one.
    const size_t limit = static_cast<size_t>(height) >> 1;
    if (limit == 0) return decided("picture is one pixel high, so no bottom row sample is taken");
    for (size_t o = 0; o < limit; o += kSampleStep) {
        assert(o + 3 <= bottomUp.size());
        const uint8_t blue = bottomUp[o], green = bottomUp[o + 1], red = bottomUp[o + 2];
        if (blue < kBright) return true;
        if (green >= kBright && red >= kBright) return true;
    }
    if (why == nullptr) return false;
    return decided(UndecidedSamplesText(bottomUp, limit, width));
}

namespace {

// Which undithered grays the 236-level Floyd-Steinberg dithering can turn into 128. The
// quantizer maps only 129 to the level 128, and every value to the nearest level at or below it,
// one below at most; the errors it spreads, weighted by sixteenths that add up to one, therefore
// raise a pixel by one at most. So only 128 and 129 can come out as 128; one more keeps a margin
// for a libjpeg that rounds its levels differently.
constexpr uint8_t kLowestToDitherToMidGray = 128;
constexpr uint8_t kHighestToDitherToMidGray = 130;

// libjpeg's error as EJPEG: "JPEG error #N" with libjpeg's own text as the detail, or what the
// memory cap refused; with how much of the picture decoded before it, where that is known.
[[noreturn]] void RaiseJpegError(int code, const LibjpegText& text, const DecodeLimits& limits,
                                 const JpegWarnings& warnings) {
    std::string detail = text.text;
    const bool capped = jpegwall::IsMemoryCapCode(code) && limits.maxMemoryToUse > 0;
    if (capped) detail = MemoryLimitDetail(static_cast<uint64_t>(limits.maxMemoryToUse));
    EJPEG error(FormatMessage(msg::kJpegError, code), std::move(detail));
    if (capped) error.SetLimitMet(Limit::kMemory);
    if (const std::optional<IntactPart> part = IntactPartOf(warnings)) error.SetIntact(*part);
    throw error;
}

constexpr uint8_t kMarker = 0xFF;
constexpr uint8_t kStartOfScan = 0xDA;
constexpr uint8_t kEndOfImage = 0xD9;
constexpr uint8_t kFirstRestart = 0xD0;
constexpr uint8_t kLastRestart = 0xD7;

// Whether a frame marker begins a progressive frame (SOF2, SOF6, SOF10, SOF14).
bool IsProgressiveFrame(uint8_t marker) {
    return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
}
bool IsFrame(uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The scans of a progressive picture, counted by its markers alone (the entropy-coded data are
// passed over to the next marker); 0 for a sequential one, which is not walked past its frame
// header. Where the markers stop making sense the count stops too: the decode names the damage.
uint64_t CountProgressiveScans(std::span<const uint8_t> jpeg) {
    ByteReader in(jpeg);
    uint64_t scans = 0;
    bool progressive = false;
    in.skip(2);  // FF D8
    while (in.remaining() >= 2) {
        if (in.u8() != kMarker) return scans;
        uint8_t marker = in.u8();
        while (marker == kMarker && in.remaining() > 0) marker = in.u8();  // fill bytes
        if (marker == kEndOfImage) return scans;
        if (marker >= kFirstRestart && marker <= kLastRestart) continue;
        if (in.remaining() < 2) return scans;
        const size_t length = in.u16be();
        if (length < 2 || length - 2 > in.remaining()) return scans;
        in.skip(length - 2);
        if (IsFrame(marker)) {
            if (!IsProgressiveFrame(marker)) return 0;
            progressive = true;
        }
        if (marker != kStartOfScan) continue;
        if (!progressive) return 0;
        ++scans;
        // The entropy-coded data: up to the next FF that is neither a stuffed FF 00 nor a
        // restart marker.
        for (;;) {
            const std::span<const uint8_t> rest = in.rest();
            const auto ff = std::find(rest.begin(), rest.end(), kMarker);
            in.skip(static_cast<size_t>(ff - rest.begin()));
            if (in.remaining() < 2) return scans;
            const uint8_t next = in.rest()[1];
            if (next != 0 && (next < kFirstRestart || next > kLastRestart)) break;
            in.skip(2);
        }
    }
    return scans;
}

// What a partial decode's rows say, or nothing when the full decode has to decide. `bottomLeft`
// is the bottom-left pixel's coded components, `why` (optional) what decided a false verdict.
std::optional<bool> VerdictOfPartial(jpegwall::PartialOutcome outcome,
                                     std::span<const uint8_t> rows, int width, int height,
                                     const CodedPixel& bottomLeft, std::string* why) {
    switch (outcome) {
        case jpegwall::PartialOutcome::kRendered:
            return InspectBottomRows(rows, width, height, bottomLeft, why);
        case jpegwall::PartialOutcome::kUndithered: {
            // A grayscale render pixel is one gray in blue, green and red: the gray check fails
            // it only at 128, and any other gray decides the first sample, taken when H >= 2.
            const uint8_t gray = rows[0];
            if (gray < kLowestToDitherToMidGray || gray > kHighestToDitherToMidGray) {
                // Nor is it mid-gray after dithering, so the first sample decides, if there is
                // one: the undithered pixel stands for the render there.
                return InspectBottomRows(rows.first(kBytesPerPixel), width, height, {}, why);
            }
            return std::nullopt;
        }
        case jpegwall::PartialOutcome::kNotApplicable:
            return std::nullopt;
    }
    return std::nullopt;
}

// The partial decode's verdict, or nothing when the full decode has to decide.
std::optional<bool> PartialVerdict(std::span<const uint8_t> bytes, int width, int height,
                                   const DecodeLimits& limits, JpegWarnings* warnings,
                                   std::vector<uint8_t>& rows, std::string* why) {
    jpegwall::PartialOutcome outcome = jpegwall::PartialOutcome::kNotApplicable;
    CodedPixel bottomLeft;
    LibjpegText text;
    const int code =
        jpegwall::DecodeBottomRowsPartial(bytes.data(), bytes.size(), &limits, rows.data(),
                                          rows.size(), warnings, &outcome, &bottomLeft, &text);
    if (code != 0) RaiseJpegError(code, text, limits, *warnings);
    return VerdictOfPartial(outcome, rows, width, height, bottomLeft, why);
}

// A hand-over larger than this is given back after use rather than kept for the next file.
constexpr size_t kHandOverKept = size_t{8} << 20;

// The lean pass's verdict (the baseline one, else the progressive one): the partial decode of
// the small JPEG it hands over. Nothing when the lean pass declines, when that decode cannot
// decide, and when libjpeg raises an error there (the file's own decode then names it).
std::optional<bool> LeanVerdict(std::span<const uint8_t> bytes, int width, int height,
                                size_t rowsFromBottom, const DecodeLimits& limits,
                                JpegWarnings* warnings, std::vector<uint8_t>& rows,
                                std::string* why) {
    thread_local std::vector<uint8_t> handOver;
    std::optional<bool> verdict;
    bool built = false;
    try {
        built = jpeglean::BuildBottomHandOver(bytes, rowsFromBottom, handOver) ||
                jpeglean::BuildProgressiveBottomHandOver(bytes, rowsFromBottom,
                                                         limits.maxMemoryToUse, handOver);
    } catch (const std::bad_alloc&) {
        built = false;  // libjpeg's road needs no hand-over
    }
    if (built) {
        JpegWarnings seen;
        jpegwall::PartialOutcome outcome = jpegwall::PartialOutcome::kNotApplicable;
        // The hand-over keeps the file's header, Adobe marker included, so its bottom-left
        // pixel's coded components are the file's: a four-component picture is judged on them
        // here as on libjpeg's road.
        CodedPixel bottomLeft;
        const int code = jpegwall::DecodeBottomRowsPartial(handOver.data(), handOver.size(),
                                                           &limits, rows.data(), rows.size(), &seen,
                                                           &outcome, &bottomLeft);
        if (code == 0) verdict = VerdictOfPartial(outcome, rows, width, height, bottomLeft, why);
        if (verdict.has_value()) {
            // The lean pass takes no damaged file: every row of the picture decoded.
            *warnings = seen;
            warnings->height = warnings->intactRows = static_cast<uint32_t>(height);
        }
    }
    if (handOver.capacity() > kHandOverKept) std::vector<uint8_t>().swap(handOver);
    return verdict;
}

}  // namespace

std::optional<IntactPart> IntactPartOf(const JpegWarnings& warnings) {
    if (warnings.height == 0) return std::nullopt;
    return IntactPart{std::min(warnings.intactRows, warnings.height), warnings.height,
                      IntactPart::Unit::kRows};
}

bool JpegBytesLookComplete(std::span<const uint8_t> bytes, int width, int height,
                           const DecodeLimits& limits, JpegWarnings* warnings,
                           JpegDecodeRoute* route, std::string* why) {
    // An empty picture has no bottom row to ask for.
    if (width < 1 || height < 1) throw EInvalidGraphicOperation(msg::kScanLineRange);
    // Where the damage lies is kept also for callers that do not ask: it goes with the errors.
    JpegWarnings ownWarnings;
    if (warnings == nullptr) warnings = &ownWarnings;
    // Every scan costs a pass over the whole picture, on every road below: counted first.
    if (limits.maxScans != 0)
        AdmitCount("JPEG", Limit::kScans, CountProgressiveScans(bytes), limits.maxScans);
    const SamplePlan plan = PlanBottomRowSamples(width, height);
    std::vector<uint8_t> rows;
    try {
        rows.resize(plan.bytesNeeded);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(msg::kOutOfMemory);
    }
    JpegDecodeRoute taken = JpegDecodeRoute::kFull;
    if (limits.path != DecodePath::kReference && jpegwall::PartialDecodeAvailable()) {
        const bool leanRepays =
            static_cast<uint64_t>(width) * static_cast<uint64_t>(height) >= kLeanPassFromPixels;
        if (limits.path == DecodePath::kLean || (limits.path == DecodePath::kAuto && leanRepays)) {
            const std::optional<bool> verdict =
                LeanVerdict(bytes, width, height, plan.rowsFromBottom, limits, warnings, rows, why);
            if (verdict.has_value()) {
                if (route != nullptr) *route = JpegDecodeRoute::kLean;
                return *verdict;
            }
        }
        if (route != nullptr) *route = JpegDecodeRoute::kPartial;  // also when it raises
        const std::optional<bool> verdict =
            PartialVerdict(bytes, width, height, limits, warnings, rows, why);
        if (verdict.has_value()) return *verdict;
        *warnings = {};  // the full decode reports them again
        taken = JpegDecodeRoute::kPartialThenFull;
    }
    if (route != nullptr) *route = taken;
    CodedPixel bottomLeft;
    LibjpegText text;
    const int code = jpegwall::DecodeBottomRows(bytes.data(), bytes.size(), &limits, rows.data(),
                                                rows.size(), warnings, &bottomLeft, &text);
    if (code != 0) RaiseJpegError(code, text, limits, *warnings);
    return InspectBottomRows(rows, width, height, bottomLeft, why);
}

namespace {
constexpr uint16_t kStartOfImage = 0xD8FF;  // the bytes FF D8, read little-endian
constexpr const char* kNotDosTimeWhy =
    "modification time is outside 1980 to 2107, so the file counts as absent";

// What a header word other than FF D8 says.
std::string WrongStartText(uint16_t start) {
    char text[64];
    std::snprintf(text, sizeof text, "file starts with 0x%02x 0x%02x, not with FF D8",
                  start & 0xFFu, start >> 8);
    return text;
}
}  // namespace

uint32_t MidGrayBottomRows(std::span<const uint8_t> bytes, int width, int height,
                           const DecodeLimits& limits, size_t maxBytes, bool* fill) {
    if (width < 1 || height < 1) throw EInvalidGraphicOperation(msg::kScanLineRange);
    const size_t rowBytes = kBytesPerPixel * static_cast<size_t>(width);
    const size_t rowsKept = std::clamp<size_t>(maxBytes / rowBytes, 1, static_cast<size_t>(height));
    std::vector<uint8_t> rows;
    try {
        rows.resize(rowsKept * rowBytes);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(msg::kOutOfMemory);
    }
    JpegWarnings warnings;
    CodedPixel bottomLeft;
    LibjpegText text;
    const int code = jpegwall::DecodeBottomRows(bytes.data(), bytes.size(), &limits, rows.data(),
                                                rows.size(), &warnings, &bottomLeft, &text);
    if (code != 0) RaiseJpegError(code, text, limits, warnings);
    if (bottomLeft.components == 4) {
        if (fill != nullptr) *fill = IsLibjpegFill(bottomLeft);
        return 0;
    }
    uint32_t gray = 0;
    for (size_t row = 0; row < rowsKept; ++row, ++gray) {
        const uint8_t* pixel = rows.data() + row * rowBytes;
        for (size_t x = 0; x < static_cast<size_t>(width); ++x, pixel += kBytesPerPixel) {
            if (pixel[0] != kMidGray || pixel[1] != kMidGray || pixel[2] != kMidGray) return gray;
        }
    }
    return gray;
}

namespace {

// The render's bytes a search for a mid-gray band decodes at most: 64 MiB, the bottom 4,000
// rows of a 4,000-pixel-wide picture.
constexpr size_t kGrayBandBytes = size_t{64} << 20;

// The decode's verdict on a JPEG's bytes under `rules`, and what decided a false one.
bool JudgeJpegBytes(std::span<const uint8_t> bytes, int width, int height,
                    const DecodeLimits& limits, JpegWarnings* warnings, std::string* why,
                    const CompletenessRules& rules, IncompleteBasis* basis) {
    JpegWarnings ownWarnings;
    if (warnings == nullptr) warnings = &ownWarnings;
    std::string reason;
    if (JpegBytesLookComplete(bytes, width, height, limits, warnings, nullptr, &reason)) {
        return true;
    }
    const auto decided = [&](IncompleteBasis kind, std::string text) {
        if (basis != nullptr) *basis = kind;
        if (why != nullptr) *why = std::move(text);
        return false;
    };
    if (warnings->firstDamageCode != 0) return decided(IncompleteBasis::kBytes, std::move(reason));
    if (rules.bottomRowsDecide) return decided(IncompleteBasis::kBottomRows, std::move(reason));
    // A bright blue bottom row, or a picture one pixel high, says nothing; only a band of exact
    // mid-gray below some picture looks like a cut picture that was decoded and saved again.
    bool fill = false;
    const uint32_t band = MidGrayBottomRows(bytes, width, height, limits, kGrayBandBytes, &fill);
    if (fill) return decided(IncompleteBasis::kBottomRows, std::move(reason));
    const auto h = static_cast<uint32_t>(height);
    if (band == 0 || band >= h) return true;
    return decided(
        IncompleteBasis::kBottomRows,
        (band == 1 ? "row " + GroupedDigits(h)
                   : "rows " + GroupedDigits(h - band + 1) + "\xe2\x80\x93" + GroupedDigits(h)) +
            " of " + GroupedDigits(h) + " are exact mid-gray, as a cut picture saved again looks");
}

}  // namespace

bool IsJpegComplete(const TestTarget& target, const DecodeLimits& limits, JpegWarnings* warnings,
                    const THeldPicture* loaded, std::string* why, const CompletenessRules& rules,
                    IncompleteBasis* basis) {
    const auto decided = [why, basis](IncompleteBasis kind, std::string reason) {
        if (basis != nullptr) *basis = kind;
        if (why != nullptr) *why = std::move(reason);
        return false;
    };
    if (rules.timeRule ? !platform::FileExistsWithDosTime(target.path)
                       : !platform::FileExists(target.path)) {
        if (rules.timeRule && platform::FileExists(target.path)) {
            return decided(IncompleteBasis::kTime, kNotDosTimeWhy);
        }
        return decided(IncompleteBasis::kAbsent, "no such file");
    }
    const uint16_t start = platform::ReadHeaderWord(target.path);
    if (start != kStartOfImage) return decided(IncompleteBasis::kBytes, WrongStartText(start));
    // The load test's bytes, when they came from this very file, unchanged since: the same
    // header read made of them what a fresh read would.
    const auto* held =
        loaded != nullptr ? dynamic_cast<const TJPEGImage*>(loaded->Graphic()) : nullptr;
    std::optional<std::vector<uint8_t>> fresh = platform::ReadFileDenyWriteUnlessUnchanged(
        target.path, target.name, held != nullptr ? loaded->Source() : platform::FileIdentity{});
    if (!fresh.has_value()) {
        return JudgeJpegBytes(held->Bytes(), held->Width(), held->Height(), limits, warnings, why,
                              rules, basis);
    }
    TJPEGImage jpeg;
    jpeg.LoadFromVector(std::move(*fresh));
    const int height = jpeg.Height();
    const int width = jpeg.Width();
    return JudgeJpegBytes(jpeg.Bytes(), width, height, limits, warnings, why, rules, basis);
}

bool IsJpegCompleteAfterLoad(const TestTarget& target, const THeldPicture& loaded,
                             const DecodeLimits& limits, JpegWarnings* warnings, std::string* why,
                             const CompletenessRules& rules, IncompleteBasis* basis) {
    const platform::FileIdentity& read = loaded.Source();
    if (!read.known || loaded.SourcePath() != target.path) {
        return IsJpegComplete(target, limits, warnings, &loaded, why, rules, basis);
    }
    const auto decided = [why, basis](IncompleteBasis kind, std::string reason) {
        if (basis != nullptr) *basis = kind;
        if (why != nullptr) *why = std::move(reason);
        return false;
    };
    // The read was of a regular file, so the file existed and was no directory.
    if (rules.timeRule && !platform::HasDosTime(read.modifiedSeconds)) {
        return decided(IncompleteBasis::kTime, kNotDosTimeWhy);
    }
    const std::optional<uint16_t> start = loaded.SourceHeaderWord();
    if (!start.has_value()) throw EInOutError(100);
    if (*start != kStartOfImage) return decided(IncompleteBasis::kBytes, WrongStartText(*start));
    const auto* held = dynamic_cast<const TJPEGImage*>(loaded.Graphic());
    if (held == nullptr)
        return IsJpegComplete(target, limits, warnings, &loaded, why, rules, basis);
    return JudgeJpegBytes(held->Bytes(), held->Width(), held->Height(), limits, warnings, why,
                          rules, basis);
}

bool IsJpegContentComplete(std::span<const uint8_t> content, const DecodeLimits& limits,
                           JpegWarnings* warnings, std::string* why, const CompletenessRules& rules,
                           IncompleteBasis* basis) {
    if (content.size() < 2) throw EInOutError(100);
    const auto start = static_cast<uint16_t>(content[0] | (content[1] << 8));
    if (start != kStartOfImage) {
        if (basis != nullptr) *basis = IncompleteBasis::kBytes;
        if (why != nullptr) *why = WrongStartText(start);
        return false;
    }
    TJPEGImage jpeg;
    jpeg.LoadFromBytes(content);
    return JudgeJpegBytes(jpeg.Bytes(), jpeg.Width(), jpeg.Height(), limits, warnings, why, rules,
                          basis);
}

}  // namespace velbrin
