#pragma once
// The JPEG tests of a JPEG inside another format's file, for the readers below this layer that
// carry one: a camera RAW file's previews and a lossy DNG's tiles (formats/raw_reader.h). The
// registry hands this function to the RAW reader.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "formats/raw_reader.h"

namespace velbrin {

// A preview: libjpeg's header, then the JPEG completeness test under the content mode's rules
// (its bytes decide, never the bottom rows alone), and when `strict` libjpeg's damage warnings
// too. A lossy DNG's tile: the whole decode, and when `strict` its damage warnings too. What
// was wrong, in words ("is cut off (...)", "Corrupt JPEG data: ..."), or nothing. Never raises.
std::optional<std::string> TestEmbeddedJpeg(std::span<const uint8_t> jpeg, EmbeddedJpeg kind,
                                            bool strict, uint64_t memoryLimit);

}  // namespace velbrin
