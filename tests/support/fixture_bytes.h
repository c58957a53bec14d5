#pragma once
// Byte-level fixtures the builders of picture_builders.h and jpeg_builder.h do not make: an icon
// file, and a JPEG whose frame header claims another size.

#include <cstdint>
#include <vector>

namespace velbrin::testing {

// An icon file with one 2 x 2 image at 32 bits per pixel. Its directory entry's size field is at
// bytes 14 to 17.
std::vector<uint8_t> IconBytes();

// A JPEG whose first frame header is changed to declare width x height; the rest is left as it
// was, so a larger size makes the data run out early.
std::vector<uint8_t> WithDeclaredSize(std::vector<uint8_t> jpeg, uint16_t width, uint16_t height);

}  // namespace velbrin::testing
