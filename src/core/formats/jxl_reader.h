#pragma once
// The JPEG XL reader of the content mode, through libjxl.

#include <cstdint>
#include <memory>
#include <span>

#include "formats/format_reader.h"
#include "formats/row_sink.h"

namespace velbrin {

// A JPEG XL file, a bare codestream or its box container. A codestream carries no total length,
// so the only sound check is the whole decode: every frame is decoded to its end, its pixels
// handed to a callback that keeps none of them, with libjxl running in the calling thread and
// allocating through a counter that refuses more than the scan's decode budget. The picture's
// size is checked against the pixel cap before anything is decoded. Failures raise
// EInvalidGraphic "JPEG XL image is not valid" with what was wrong as the detail ("JPEG XL: the
// file ends before frame 1 is complete").
class TJxlImage : public TFormatReader {
public:
    explicit TJxlImage(const FormatSettings& settings) : TFormatReader(settings) {}
    void LoadFromBytes(std::span<const uint8_t> file) override;
    const char* KindName() const override { return "TJxlImage"; }
    // The most memory libjxl held at once during the last load, in bytes.
    uint64_t PeakDecodeBytes() const { return peak_; }

private:
    uint64_t peak_ = 0;
};

// The content sniffer: the codestream's signature FF 0A, or the container's signature box.
bool LooksLikeJxl(std::span<const uint8_t> file);

// Decodes the first frame's rows into `sink` (formats/row_sink.h), within the scan's decode
// budget as the check is. A frame that does not decode whole gives what libjxl has of it, with
// nothing known to be intact.
DecodedRows DecodeJxlRows(std::span<const uint8_t> file, RowSink& sink,
                          const FormatSettings& settings);

// The row's create function.
std::unique_ptr<TGraphic> CreateJxlReader(const FormatSettings& settings);

// What decoding a JPEG XL picture of `pixels` pixels is reckoned to take, in bytes: what the
// reader reserves of the scan's decode budget.
uint64_t JxlDecodeBytes(uint64_t pixels);

}  // namespace velbrin
