#pragma once
// The PNG reader of the content mode: the exact check, without defiltering a single row; and
// the row decoder of the file's picture, which does.

#include <cstdint>
#include <memory>
#include <span>

#include "formats/format_reader.h"
#include "formats/row_sink.h"

namespace velbrin {

// Checks a whole PNG file: the signature; every chunk whole, with a matching CRC; the critical
// chunks in order (IHDR first, PLTE before the image data, the IDAT chunks in one run, IEND);
// the header's values; and the image data inflated to the end of its zlib stream (through a
// small scratch buffer, nothing kept): the stream ends with a matching Adler-32 exactly after the
// bytes the header promises (per Adam7 pass), every row's filter byte is 0 to 4, and no image
// data follows the end of the stream. Bytes after IEND are ignored; a file that ends before IEND
// fails, even when its image data is whole.
class TPngReader : public TFormatReader {
public:
    using TFormatReader::TFormatReader;
    void LoadFromBytes(std::span<const uint8_t> file) override;
    const char* KindName() const override { return "TPngReader"; }
    // The same check with zlib inflating every stream, as it did before the check had an inflater
    // of its own: for the tests and the fuzz target that hold the check's verdicts to it.
    void LoadFromBytesWithZlibOnly(std::span<const uint8_t> file);

private:
    void Check(std::span<const uint8_t> file, bool fastInflate);
};

// Whether a file's content is a PNG's: the 8-byte PNG signature.
bool SniffPng(std::span<const uint8_t> file);
// Decodes the picture's rows into `sink` (formats/row_sink.h) as far as its image data inflate,
// Adam7 passes at their places; the damage is where the rows stop, for a plain picture.
DecodedRows DecodePngRows(std::span<const uint8_t> file, RowSink& sink,
                          const FormatSettings& settings);

std::unique_ptr<TGraphic> CreatePngReader(const FormatSettings& settings);

}  // namespace velbrin
