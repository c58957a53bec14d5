#pragma once
// The WebP reader: the RIFF container and every chunk in it, checked against the file; with
// --strict, every frame decoded by libwebp too.

#include <cstdint>
#include <memory>
#include <span>

#include "formats/format_reader.h"
#include "formats/row_sink.h"

namespace velbrin {

// A WebP picture (a still image or an animation). The container is walked chunk by chunk: the
// RIFF size against the file (bytes after the RIFF are harmless), each chunk's size and padding
// inside the RIFF, the VP8, VP8L, ALPH, VP8X, ANIM and ANMF headers and how they fit together,
// then libwebp's own parser and demuxer. With strict settings, libwebp decodes every frame
// (WebPAnimDecoder for an animation). Nothing is kept but the size. Failures raise
// EInvalidGraphic "WebP image is not valid" with what was wrong, and where, as the detail.
class TWebPImage : public TFormatReader {
public:
    explicit TWebPImage(const FormatSettings& settings = {}) : TFormatReader(settings) {}
    void LoadFromBytes(std::span<const uint8_t> file) override;
    const char* KindName() const override { return "TWebPImage"; }
    // The number of frames: 1 for a still image.
    int FrameCount() const { return frames_; }

private:
    int frames_ = 0;
};

// Whether bytes begin like a WebP file ("RIFF", four size bytes, "WEBP").
bool SniffWebP(std::span<const uint8_t> head);

// Decodes the picture's rows (an animation's first frame) into `sink` (formats/row_sink.h), by
// libwebp's incremental decoder scaled down to the sink's wanted side; the damage is where the
// rows stop.
DecodedRows DecodeWebPRows(std::span<const uint8_t> file, RowSink& sink,
                           const FormatSettings& settings);

// A WebP reader with the scan's settings, for the table of formats.
std::unique_ptr<TGraphic> CreateWebPReader(const FormatSettings& settings);

}  // namespace velbrin
