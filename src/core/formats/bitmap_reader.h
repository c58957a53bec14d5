#pragma once
// The BMP reader.

#include <cstdint>
#include <span>
#include <vector>

#include "formats/picture.h"
#include "formats/row_sink.h"

namespace velbrin {

// A device-independent bitmap read from a BMP file. Only what the load decides by is kept: the
// reader checks the pixel data with a cursor and never builds a pixel store, so memory does not
// depend on the width and height a header declares.
class TBitmap : public TGraphic {
public:
    TBitmap() = default;
    // The content mode's reader: under strict (the thorough rules) it also reads the pixel data
    // through, and fails a file whose rows stop before the last one, or an empty file, as
    // damaged ("Bitmap image is not valid", its detail saying where the rows end).
    explicit TBitmap(const FormatSettings& settings)
        : settings_(settings), checkPixelData_(settings.strict) {}
    // Reads a BMP file. An empty file makes an empty bitmap. Fails with EReadError when the file
    // header, the masks or the colour table are cut short, and with EInvalidGraphic "Bitmap
    // image is not valid" for a wrong signature or planes value, a header cut short or of an
    // unknown size, a header no bitmap can be made from, or run-length data that do not decode.
    void LoadFromBytes(std::span<const uint8_t> file) override;
    int Width() const override { return width_; }
    int Height() const override { return height_; }  // the number of rows, top-down or not
    bool Empty() const override { return width_ == 0 || height_ == 0; }
    const char* KindName() const override { return "TBitmap"; }
    int BitsPerPixel() const { return bitsPerPixel_; }
    uint32_t Compression() const { return compression_; }
    bool TopDown() const { return topDown_; }
    int ColourCount() const { return colourCount_; }
    // How many bytes after the colour table the reader took as pixel data: the header's image
    // size, or row size x rows when that is 0, and never more than the file holds.
    uint64_t PixelByteCount() const { return pixelByteCount_; }

private:
    // Under strict: the rows the pixel data hold against the rows the header declares.
    void CheckPixelData(std::span<const uint8_t> file) const;

    FormatSettings settings_;
    bool checkPixelData_ = false;
    int width_ = 0;
    int height_ = 0;
    bool topDown_ = false;
    int bitsPerPixel_ = 0;
    uint32_t compression_ = 0;
    int colourCount_ = 0;
    uint64_t pixelByteCount_ = 0;
};

// Whether a file's content is a bitmap's: it begins with "BM".
bool SniffBitmap(std::span<const uint8_t> file);

// Decodes the bitmap's rows into `sink` (formats/row_sink.h), bottom row first unless it is
// stored top-down; the damage is where the pixel data stop or the run-length data stop decoding.
DecodedRows DecodeBitmapRows(std::span<const uint8_t> file, RowSink& sink,
                             const FormatSettings& settings);

// The same for a bitmap without its file header, as an icon holds one: its header declares the
// height of the colours and of the mask below them together.
DecodedRows DecodeIconBitmapRows(std::span<const uint8_t> dib, RowSink& sink,
                                 const FormatSettings& settings);

}  // namespace velbrin
