#pragma once
// A JPEG's rows for a picture of it, decoded small, and the small pictures' own JPEG encoder.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "formats/row_sink.h"
#include "jpeg/jpeg_settings.h"

namespace velbrin {

// Decodes what of the JPEG decodes into `sink`, at libjpeg's smallest scale that still gives the
// sink's wanted side (1/8 for most photographs). The damage is placed as the completeness test
// places it, and where an error ended the decode, no lower than the rows it reached. Never
// raises.
DecodedRows DecodeJpegRows(std::span<const uint8_t> content, RowSink& sink,
                           const DecodeLimits& limits);

// width x height pixels of red, green and blue (top row first) as a baseline JPEG of the given
// quality; nothing when libjpeg fails or memory runs short. Never raises.
std::optional<std::vector<uint8_t>> EncodeRgbJpeg(std::span<const uint8_t> rgb, int width,
                                                  int height, int quality);

}  // namespace velbrin
