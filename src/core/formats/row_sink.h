#pragma once
// What of a picture decodes, handed on row by row: the pictures a report or the window shows of
// a file. A format's row decoder lives beside its reader, behind the same library wall, and
// streams what it decodes into a sink that keeps only what it needs (a thumbnail's cells), so
// that no whole frame is held for it. The decoders are bounded as the checks are: the pixel cap
// and the decode budget of the settings they are given.

#include <cstdint>
#include <optional>
#include <span>

#include "base/errors.h"
#include "formats/format_settings.h"

namespace velbrin {

// Where a row decoder puts what it decodes. Called on the decoding thread; never raises.
class RowSink {
public:
    virtual ~RowSink() = default;
    // The size of the picture the decoder hands on, once, before any pixel: a decoder may hand a
    // reduced picture (JPEG and WebP decode at a scale near WantedSide). False: take no pixels
    // (no room for them); the decoder then stops.
    virtual bool Begin(uint32_t width, uint32_t height) noexcept = 0;
    // Pixels of row `y`, `channels` samples each (1 gray, 2 gray and alpha, 3 red, green and
    // blue, 4 with alpha), the first at column `x` and each next one `step` columns further on.
    // Pixels outside the size given to Begin are not taken.
    virtual void Pixels(uint32_t y, uint32_t x, uint32_t step, int channels,
                        std::span<const uint8_t> samples) noexcept = 0;
    // The long side the sink makes of the picture: a decoder that can decode small decodes no
    // smaller than this.
    virtual uint32_t WantedSide() const noexcept = 0;
};

// What a row decode came to.
struct DecodedRows {
    // Whether the sink was given the picture's size (and so what pixels decoded).
    bool began = false;
    // Where the decode met damage: the rows before it, of the picture handed on, counted in the
    // order the file stores them (from the bottom when bottomUp); nothing when it met none.
    std::optional<IntactPart> damage;
    bool bottomUp = false;
};

// The most bytes a row decoder holds for one row of the picture (a PNG's row and the one above,
// a BMP's or a TIFF strip's): a picture of wider rows gets no picture.
inline constexpr uint64_t kMaxDecodeRowBytes = uint64_t{64} << 20;

// Whether a picture of width x height pixels may be decoded for its rows: within the pixel cap of
// `settings` (compared by dividing) and of rows of at most kMaxDecodeRowBytes at `bytesPerPixel`.
inline bool RowDecodeFits(const FormatSettings& settings, uint64_t width, uint64_t height,
                          uint64_t bytesPerPixel) {
    if (width == 0 || height == 0) return false;
    if (settings.maxPixels != 0 && width > settings.maxPixels / height) return false;
    return width <= kMaxDecodeRowBytes / (bytesPerPixel == 0 ? 1 : bytesPerPixel);
}

}  // namespace velbrin
