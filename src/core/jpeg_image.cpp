/*
 * Both loaders end in one path that reads the header through libjpeg and keeps the file's bytes
 * undecoded.
 */
#include <new>

#include "errors.h"
#include "graphics.h"
#include "jpeg_wall.h"

namespace velbrin {

void TJPEGImage::LoadFromBytes(std::span<const uint8_t> file) {
    std::vector<uint8_t> copy;
    try {
        // Only a failed copy becomes EStreamError; a bad header raises EJPEG from LoadFromVector.
        copy.assign(file.begin(), file.end());
    } catch (const std::bad_alloc&) {
        throw EStreamError(msg::kStreamOutOfMemory);
    }
    LoadFromVector(std::move(copy));
}

void TJPEGImage::LoadFromVector(std::vector<uint8_t> file) {
    // An empty file stores these defaults: 0 by 0, both flags false.
    jpegwall::HeaderInfo info;
    // An empty file is an empty JPEG picture: nothing is examined.
    if (!file.empty()) {
        jpegwall::LibjpegText text;
        const int code = jpegwall::ReadHeader(file.data(), file.size(), &info, &text);
        if (code != 0) throw EJPEG(FormatMessage(msg::kJpegError, code), text.text);
    }
    // Members change only after the header is accepted, so a throw above keeps the previous
    // picture.
    bytes_ = std::move(file);
    width_ = info.width;
    height_ = info.height;
    grayscale_ = info.grayscale;
    progressive_ = info.progressive;
}

}  // namespace velbrin
