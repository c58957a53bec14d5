#include "jpeg_image.h"

#include "errors.h"
#include "jpeg_wall.h"
#include "picture.h"

extern "C" {
// jpeglib.h first: it brings jconfig.h, which jerror.h depends on.
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
}

namespace velbrin {

TJPEGImage::~TJPEGImage() { platform::RecycleReadBuffer(std::move(bytes_)); }

void TJPEGImage::LoadFromBytes(std::span<const uint8_t> file) {
    LoadFromVector(CopyBytes<EStreamError>(file, msg::kStreamOutOfMemory));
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
