#pragma once
// The WebP reader: the RIFF container and every chunk in it, checked against the file; with
// strict limits, every frame decoded by libwebp too.

#include <cstdint>
#include <span>

#include "check_limits.h"
#include "picture.h"

namespace velbrin {

// A WebP picture (a still image or an animation). The container is walked chunk by chunk: the
// RIFF size against the file (bytes after the RIFF are harmless), each chunk's size and padding
// inside the RIFF, the VP8, VP8L, ALPH, VP8X, ANIM and ANMF headers and how they fit together,
// then libwebp's own parser and demuxer. With limits.strict, libwebp decodes every frame
// (WebPAnimDecoder for an animation). Nothing is kept but the size. Failures raise
// EInvalidGraphic "WebP image is not valid" with what was wrong, and where, as the detail.
class TWebPImage : public TGraphic {
public:
    explicit TWebPImage(CheckLimits limits = {}) : limits_(limits) {}
    void LoadFromBytes(std::span<const uint8_t> file) override;
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    bool Empty() const override { return width_ == 0; }
    const char* KindName() const override { return "TWebPImage"; }
    // The number of frames: 1 for a still image.
    int FrameCount() const { return frames_; }

private:
    CheckLimits limits_;
    int width_ = 0;
    int height_ = 0;
    int frames_ = 0;
};

// Whether bytes begin like a WebP file ("RIFF", four size bytes, "WEBP").
bool LooksLikeWebP(std::span<const uint8_t> head);

}  // namespace velbrin
