#pragma once
// The JPEG reader: the file's bytes and what its header says.

#include <cstdint>
#include <span>
#include <vector>

#include "formats/picture.h"

namespace velbrin {

// A JPEG picture: the file's bytes and what its header says. No pixel is decoded.
class TJPEGImage : public TKeptBytesGraphic {
public:
    ~TJPEGImage() override;  // gives the file's bytes back for the thread's next read
    void LoadFromVector(std::vector<uint8_t> file) override;
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    const char* KindName() const override { return "TJPEGImage"; }
    bool Grayscale() const { return grayscale_; }
    bool ProgressiveEncoding() const { return progressive_; }

private:
    int width_ = 0;
    int height_ = 0;
    bool grayscale_ = false;
    bool progressive_ = false;
};

// Whether a file's content is a JPEG's: it begins with the start-of-image marker and another
// marker (FF D8 FF).
bool SniffJpeg(std::span<const uint8_t> file);

}  // namespace velbrin
