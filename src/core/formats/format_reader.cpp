#include "formats/format_reader.h"

#include <algorithm>
#include <climits>

#include "base/platform.h"
#include "formats/byte_reader.h"

namespace velbrin {

void TFormatReader::LoadFromVector(std::vector<uint8_t> file) {
    struct GiveBack {
        std::vector<uint8_t>& buffer;
        ~GiveBack() { platform::RecycleReadBuffer(std::move(buffer)); }
    } giveBack{file};
    LoadFromBytes(file);
}

void TFormatReader::CheckPixelCount(const char* format, uint64_t width, uint64_t height) const {
    const uint64_t cap = settings_.maxPixels;
    if (cap == 0) return;
    // Width and height come from 32-bit header fields: their product fits in 64 bits.
    const uint64_t pixels = width * height;
    if (pixels <= cap) return;
    throw EInvalidGraphic(FormatMessage(msg::kPixelLimit, format),
                          std::to_string(width) + " x " + std::to_string(height) + " = " +
                              std::to_string(pixels) + " pixels, more than the " +
                              std::to_string(cap) + " that --max-pixels allows");
}

void TFormatReader::SetSize(const char* format, uint64_t width, uint64_t height) {
    CheckPixelCount(format, width, height);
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
    return std::ranges::equal(in.readUpTo(magic.size()), magic);
}

}  // namespace velbrin
