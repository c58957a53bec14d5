#pragma once
// What of a file's picture decodes, by the kind its content says it is: the one way the layers
// above get a picture of a file. Each kind's row decoder lives beside its reader; this table
// picks one by the first bytes, whatever the file's name and whichever formats a scan has on.
//
// A new kind's picture is its row decoder (formats/row_sink.h: a function that streams what it
// decodes into a RowSink, bounded as its check is) and one row of the table in picture_rows.cpp.

#include <cstdint>
#include <span>

#include "formats/format_settings.h"
#include "formats/row_sink.h"
#include "jpeg/jpeg_settings.h"

namespace velbrin {

// Decodes the content's first frame or page into `sink` as far as it decodes: JPEG (under
// `limits`), PNG, GIF, BMP, icons (their largest image), WebP, camera RAW (the sensor data), TIFF,
// HEIF and AVIF, JPEG XL, JPEG 2000, each under the pixel cap and decode budget of `formats`.
// Nothing began for any other content (a metafile) and for a header that does not read.
// Thread-safe; never raises.
DecodedRows DecodePictureRows(std::span<const uint8_t> content, RowSink& sink,
                              const DecodeLimits& limits, const FormatSettings& formats);

}  // namespace velbrin
