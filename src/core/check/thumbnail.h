#pragma once
// Thumbnails of failed files for a report: what of the picture decodes, small, with the rows
// below the damage known so that a report can shade them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/errors.h"
#include "jpeg/jpeg_settings.h"

namespace velbrin {

// The longest side of a thumbnail, in pixels.
inline constexpr int kThumbnailSide = 256;

struct Thumbnail {
    int width = 0;  // at most kThumbnailSide on the long side
    int height = 0;
    std::vector<uint8_t> jpeg;  // the small picture as a baseline JPEG
    // The rows of the small picture, from the top, that show the intact part of the picture;
    // `height` when nothing below is known to be damaged.
    int intactHeight = 0;
};

// The thumbnail of a failed file's content, where its kind can be shown cheaply: a JPEG (known by
// its first bytes, whatever its name), decoded at libjpeg's small scales, as much as decodes.
// Nothing for other kinds, for a JPEG whose header cannot be read, and when memory runs short.
// `intact` is the verdict's share where it is known; otherwise the decode's own finding places
// the damage. Thread-safe; never raises.
std::optional<Thumbnail> MakeThumbnail(std::span<const uint8_t> content,
                                       const std::optional<IntactPart>& intact,
                                       const DecodeLimits& limits = {});

// The same for the file at `path`, read whole; nothing when it cannot be read.
std::optional<Thumbnail> MakeFileThumbnail(const std::string& path,
                                           const std::optional<IntactPart>& intact,
                                           const DecodeLimits& limits = {});

}  // namespace velbrin
