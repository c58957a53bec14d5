/*
 * Checks what a file declares against the scan's limits before any decoding, and keeps the size of
 * an admitted picture. The reader's protected checks take their caps from the settings and pass
 * them to the free functions, which return silently or raise EInvalidGraphic with the limit met
 * attached. Damage takes a separate path that attaches no limit. A cap of 0 switches off the pixel
 * and count checks, but the memory check has no such exception.
 */
#include "formats/format_reader.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <stdexcept>

#include "base/platform.h"
#include "base/text.h"
#include "formats/byte_reader.h"

namespace velbrin {

void TFormatReader::LoadFromVector(std::vector<uint8_t> file) {
    // A guard rather than a closing statement, because LoadFromBytes reports damage by throwing:
    // the buffer goes back on that path too, and only once the check has finished reading it.
    struct GiveBack {
        std::vector<uint8_t>& buffer;
        DecodeBudget* budget;
        ~GiveBack() {
            if (budget != nullptr) {
                budget->KeepBuffer(std::move(buffer));
            } else {
                platform::RecycleReadBuffer(std::move(buffer));
            }
        }
    } giveBack{file, settings_.budget.get()};
    LoadFromBytes(file);
}

void TFormatReader::LoadFromOpenedFile(const platform::OpenedFile& /*file*/) {
    // Asked only of a reader that says it reads files where they lie.
    assert(false && "LoadFromOpenedFile of a reader that reads only bytes");
    // With NDEBUG the assert is gone, so this throw is what stops the call there.
    throw std::logic_error("LoadFromOpenedFile of a reader that reads only bytes");
}

namespace {

[[noreturn]] void ThrowLimit(const char* pattern, const char* format, Limit limit,
                             std::string detail) {
    EInvalidGraphic error(FormatMessage(pattern, format), std::move(detail));
    error.SetLimitMet(limit);
    throw error;
}

std::string Num(uint64_t n) { return std::to_string(n); }

}  // namespace

uint64_t SaturatingProduct(uint64_t a, uint64_t b) {
    // Dividing first avoids the wrap: for a = 2^33 and b = 2^31 the quotient is 2^31 - 1, so b
    // exceeds it and the result saturates.
    if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
    return a * b;
}

void AdmitPixels(const char* format, uint64_t width, uint64_t height, uint64_t limit) {
    // The rounded-down quotient decides exactly as the product would, without overflow: with limit
    // 100 and width 30 it is 3, so height 3 passes (90) and 4 fails (120). The zero test on width
    // must precede the division.
    if (limit == 0 || width == 0 || height <= limit / width) return;
    ThrowLimit(msg::kPixelLimit, format, Limit::kPixels,
               Num(width) + " x " + Num(height) + " = " + Num(SaturatingProduct(width, height)) +
                   " pixels, more than the pixel limit of " + Num(limit));
}

void AdmitPixelTotal(const char* format, const char* parts, uint64_t count, uint64_t pixels,
                     uint64_t passes, uint64_t limit) {
    // Rounding down admits up to passes - 1 pixels beyond the multiple: with limit 100 and 4
    // passes, 403 passes and 404 fails.
    if (limit == 0 || passes == 0 || pixels / passes <= limit) return;
    ThrowLimit(msg::kPixelLimit, format, Limit::kPixels,
               Num(count) + " " + parts + " of " + Num(pixels) + " pixels in all, more than " +
                   (passes == 1 ? "" : Num(passes) + " times ") + "the pixel limit of " +
                   Num(limit));
}

void AdmitMemory(const char* format, const char* what, uint64_t bytes, uint64_t limit) {
    if (bytes <= limit) return;
    const auto shown = [](uint64_t n) {
        // Clamped before the cast, as a value above LLONG_MAX would turn negative.
        return ReadableByteCount(static_cast<long long>(std::min<uint64_t>(n, LLONG_MAX)));
    };
    ThrowLimit(msg::kMemoryLimit, format, Limit::kMemory,
               std::string(what) + " needs about " + shown(bytes) +
                   ", more than the memory limit of " + shown(limit));
}

void AdmitCount(const char* format, Limit limit, uint64_t count, uint64_t most,
                const std::string& what) {
    if (most == 0 || count <= most) return;
    const bool scans = limit == Limit::kScans;
    ThrowLimit(scans ? msg::kScanLimit : msg::kItemLimit, format, limit,
               Num(count) + (scans ? " scans" : " items") + (what.empty() ? "" : " " + what) +
                   ", more than the " + (scans ? "scan" : "item") + " limit of " + Num(most));
}

void RefuseMemory(const char* format, const char* what, uint64_t limit) {
    ThrowLimit(msg::kMemoryLimit, format, Limit::kMemory,
               std::string(what) + " " + MemoryLimitDetail(limit));
}

std::string MemoryLimitDetail(uint64_t limit) {
    return "needs more than the memory limit of " +
           ReadableByteCount(static_cast<long long>(std::min<uint64_t>(limit, LLONG_MAX)));
}

void TFormatReader::AdmitPicture(const char* format, uint64_t width, uint64_t height) const {
    AdmitPixels(format, width, height, settings_.maxPixels);
}

void TFormatReader::AdmitTotal(const char* format, const char* parts, uint64_t count,
                               uint64_t pixels, uint64_t passes) const {
    AdmitPixelTotal(format, parts, count, pixels, passes, settings_.maxPixels);
}

uint64_t TFormatReader::MemoryLimit() const {
    return settings_.budget ? settings_.budget->Capacity() : kDefaultDecodeBudget;
}

DecodeBudget::Reservation TFormatReader::ReserveDecode(const char* format, const char* what,
                                                       uint64_t bytes) const {
    // Must precede Reserve: no wait could free more than the whole budget. Without a shared budget
    // the default cap still applies, and the reservation returned is empty.
    AdmitMemory(format, what, bytes, MemoryLimit());
    if (!settings_.budget) return {};
    return settings_.budget->Reserve(bytes);
}

void TFormatReader::SetSize(const char* format, uint64_t width, uint64_t height) {
    AdmitPicture(format, width, height);
    // Reached only after admission, so a refused picture leaves the old size in place. The clamp
    // matters when the pixel cap is off or the other side is 0: a plain cast would turn a width of
    // 2^32 into 0, and Empty() would then be true.
    width_ = width > INT32_MAX ? INT32_MAX : static_cast<int>(width);
    height_ = height > INT32_MAX ? INT32_MAX : static_cast<int>(height);
}

void ThrowInvalidPicture(const char* format, std::string detail, std::optional<IntactPart> intact) {
    EInvalidGraphic error(FormatMessage(msg::kPictureInvalid, format), std::move(detail));
    if (intact) error.SetIntact(*intact);
    throw error;
}

bool StartsWith(std::span<const uint8_t> bytes, std::span<const uint8_t> magic) {
    ByteReader in(bytes);
    // Lengths are compared too, so a file shorter than the magic does not match.
    return std::ranges::equal(in.readUpTo(magic.size()), magic);
}

}  // namespace velbrin
