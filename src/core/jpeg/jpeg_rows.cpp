/*
 * Decodes a JPEG's rows into a sink, turning libjpeg's warnings and any fatal error into one
 * damage mark, and encodes small RGB pictures as JPEG.
 */
#include "jpeg/jpeg_rows.h"

#include <cstdlib>
#include <new>

#include "jpeg/internal/jpeg_wall.h"
#include "jpeg/jpeg_complete.h"
#include "jpeg/jpeg_reader.h"

namespace velbrin {

DecodedRows DecodeJpegRows(std::span<const uint8_t> content, RowSink& sink,
                           const DecodeLimits& limits) {
    DecodedRows decoded;
    if (!SniffJpeg(content)) return decoded;
    JpegWarnings warnings;
    jpegwall::ScaledRows rows;
    const int code = jpegwall::DecodeScaledRows(content.data(), content.size(), &limits, &sink,
                                                &rows, &warnings);
    decoded.began = rows.began;
    // Nothing decoded: no header, no memory, or an error before the first row.
    if (!rows.began) return decoded;
    std::optional<IntactPart> part = IntactPartOf(warnings);
    // Intact down to the last row means there is no damage to report.
    if (part && part->intact >= part->total) part.reset();
    if (code != 0 && warnings.height != 0) {
        // An error ended the decode: what it never reached is damaged too.
        const IntactPart reached{rows.rowsDecoded, warnings.height};
        // The smaller intact count wins: stopped at row 600 of 800, damage placed at 700 moves up
        // to 600, but damage at 500 stays.
        if (!part || reached.intact < part->intact) part = reached;
    }
    decoded.damage = part;
    return decoded;
}

std::optional<std::vector<uint8_t>> EncodeRgbJpeg(std::span<const uint8_t> rgb, int width,
                                                  int height, int quality) {
    // Dividing cannot overflow as width * height * 3 could, and the width test comes first to rule
    // out division by zero. For 10 x 10, 299 bytes give 9 full rows and are refused.
    if (width < 1 || height < 1 ||
        rgb.size() / 3 / static_cast<size_t>(width) < static_cast<size_t>(height)) {
        return std::nullopt;
    }
    uint8_t* encoded = nullptr;
    unsigned long encodedSize = 0;
    if (jpegwall::EncodeRgbJpeg(rgb.data(), width, height, quality, &encoded, &encodedSize) != 0) {
        return std::nullopt;
    }
    std::optional<std::vector<uint8_t>> jpeg;
    try {
        jpeg.emplace(encoded, encoded + encodedSize);
    } catch (const std::bad_alloc&) {
        jpeg.reset();
    }
    // Reached after a failed copy too, since the exception is caught above.
    std::free(encoded);
    return jpeg;
}

}  // namespace velbrin
