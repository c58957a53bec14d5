#pragma once
// The GIF reader of the content mode: every frame's LZW data decoded, one row at a time; and the
// row decoder of the first frame's picture.

#include <cstdint>
#include <memory>
#include <span>

#include "formats/format_reader.h"
#include "formats/row_sink.h"

namespace velbrin {

// Checks a whole GIF file with giflib: the header and screen descriptor, then record by record
// every extension to its terminator and every frame's LZW data, row by row into one row buffer,
// to the frame's block terminator. The trailer ends the file; what follows it is ignored. A file
// that ends at a record boundary after complete frames, with no trailer, passes, and fails only
// with strict settings; one that ends inside a block fails.
class TGifReader : public TFormatReader {
public:
    using TFormatReader::TFormatReader;
    void LoadFromBytes(std::span<const uint8_t> file) override;
    const char* KindName() const override { return "TGifReader"; }
};

// For the tests and the fuzz target, which compare both ways: whether a frame's LZW codes are
// first walked without making a pixel (on unless turned off), giflib decoding only the frames the
// walk does not vouch for. The verdicts are the same either way.
void SetGifCodeWalk(bool on) noexcept;
// How many frames the walk has vouched for on the calling thread, for the same comparisons.
uint64_t GifFramesWalked() noexcept;

// Whether a file's content is a GIF's: "GIF87a" or "GIF89a".
bool SniffGif(std::span<const uint8_t> file);

// Decodes the first frame's rows into `sink` (formats/row_sink.h), at its place on the screen,
// as far as its LZW data decode; the damage is where they stop, for a frame not interlaced.
DecodedRows DecodeGifRows(std::span<const uint8_t> file, RowSink& sink,
                          const FormatSettings& settings);

std::unique_ptr<TGraphic> CreateGifReader(const FormatSettings& settings);

}  // namespace velbrin
