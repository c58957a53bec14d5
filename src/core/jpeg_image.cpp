#include <new>

#include "errors.h"
#include "graphics.h"
#include "jpeg_wall.h"

// Include sorting would put jerror.h first.
// clang-format off
extern "C" {
#include <jpeglib.h>  // first: it brings jconfig.h, which jerror.h depends on
#include <jerror.h>
}
// clang-format on

namespace velbrin {

void TJPEGImage::LoadFromBytes(std::span<const uint8_t> file) {
    std::vector<uint8_t> copy;
    try {
        copy.assign(file.begin(), file.end());
    } catch (const std::bad_alloc&) {
        throw EStreamError(msg::kStreamOutOfMemory);
    }
    LoadFromVector(std::move(copy));
}

void TJPEGImage::LoadFromVector(std::vector<uint8_t> file) {
    jpegwall::HeaderInfo info;
    // An empty file is an empty JPEG picture: nothing is examined.
    if (!file.empty()) {
        int code = jpegwall::ReadHeader(file.data(), file.size(), &info);
        // Only 8-bit samples are read, whatever precision the installed libjpeg could take.
        if (code == 0 && info.dataPrecision != 8) code = JERR_BAD_PRECISION;
        if (code != 0) throw EJPEG(FormatMessage(msg::kJpegError, code));
    }
    bytes_ = std::move(file);
    width_ = info.width;
    height_ = info.height;
    grayscale_ = info.grayscale;
    progressive_ = info.progressive;
}

}  // namespace velbrin
