#pragma once
// Thumbnails of failed files for a report and the window's preview: what of the picture decodes,
// small, with the damaged rows known so that the page or the window can shade them. The core
// decodes each format into rows (check/picture_rows.h); the shrinking, the placing of the damage
// and the small picture's JPEG are done here.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/errors.h"
#include "formats/format_settings.h"
#include "jpeg/jpeg_settings.h"

namespace velbrin {

// The longest side of a thumbnail, in pixels.
inline constexpr int kThumbnailSide = 256;

struct Thumbnail {
    int width = 0;  // at most kThumbnailSide on the long side
    int height = 0;
    std::vector<uint8_t> jpeg;  // the small picture as a baseline JPEG
    // The rows of the small picture that show the intact part of the picture, from the top (from
    // the bottom when intactFromBottom); `height` when nothing is known to be damaged.
    int intactHeight = 0;
    // A picture stored bottom row first (a BMP) keeps its bottom rows when it is cut.
    bool intactFromBottom = false;
};

// The thumbnail of a file's content, of whatever kind its first bytes say it is (JPEG, PNG, GIF,
// BMP, icon, WebP, camera RAW, TIFF, HEIF and AVIF, JPEG XL, JPEG 2000), decoded as far as it
// decodes: its first frame or page, shrunk by averaging. Nothing for other kinds, for a picture
// whose header cannot be read, and when memory runs short. `intact` is the verdict's share where it
// is known; the decode's own finding places the damage too, and the lower of the two counts.
// `formats` gives the pixel cap and the decode budget the decode keeps to. Thread-safe; never
// raises.
std::optional<Thumbnail> MakeThumbnail(std::span<const uint8_t> content,
                                       const std::optional<IntactPart>& intact,
                                       const DecodeLimits& limits = {},
                                       const FormatSettings& formats = {});

// The same for the file at `path`, read whole; nothing when it cannot be read.
std::optional<Thumbnail> MakeFileThumbnail(const std::string& path,
                                           const std::optional<IntactPart>& intact,
                                           const DecodeLimits& limits = {},
                                           const FormatSettings& formats = {});

}  // namespace velbrin
