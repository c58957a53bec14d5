#pragma once
// The JPEG reader: the file's bytes and what its header says.

#include <cstdint>
#include <span>
#include <vector>

#include "picture.h"

namespace velbrin {

// A JPEG picture: the file's bytes and what its header says. No pixel is decoded.
class TJPEGImage : public TGraphic {
public:
    void LoadFromBytes(std::span<const uint8_t> file) override;
    void LoadFromVector(std::vector<uint8_t> file) override;
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    bool Empty() const override { return bytes_.empty(); }
    const char* KindName() const override { return "TJPEGImage"; }
    bool Grayscale() const { return grayscale_; }
    bool ProgressiveEncoding() const { return progressive_; }
    std::span<const uint8_t> Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    int width_ = 0;
    int height_ = 0;
    bool grayscale_ = false;
    bool progressive_ = false;
};

}  // namespace velbrin
