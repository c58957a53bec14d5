/*
 * Has libjpeg read a JPEG's header, keeps the file's bytes with the size and flags found there,
 * and tells a JPEG by its first three bytes.
 */
#include "jpeg/jpeg_reader.h"

#include "base/errors.h"
#include "formats/format_reader.h"
#include "formats/picture.h"
#include "jpeg/internal/jpeg_wall.h"

namespace velbrin {

TJPEGImage::~TJPEGImage() { platform::RecycleReadBuffer(std::move(bytes_)); }

void TJPEGImage::LoadFromVector(std::vector<uint8_t> file) {
    jpegwall::HeaderInfo info;
    // An empty file is an empty JPEG picture: nothing is examined.
    if (!file.empty()) {
        LibjpegText text;
        const int code = jpegwall::ReadHeader(file.data(), file.size(), &info, &text);
        // Thrown before any member is assigned, so a failed load leaves the picture as it was.
        if (code != 0) throw EJPEG(FormatMessage(msg::kJpegError, code), text.text);
    }
    bytes_ = std::move(file);
    width_ = info.width;
    height_ = info.height;
    grayscale_ = info.grayscale;
    progressive_ = info.progressive;
}

bool SniffJpeg(std::span<const uint8_t> file) {
    static constexpr uint8_t kMagic[] = {0xFF, 0xD8, 0xFF};
    return StartsWith(file, kMagic);
}

}  // namespace velbrin
