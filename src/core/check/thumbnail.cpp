/*
 * Decodes a JPEG at reduced size into a pixel buffer, works out how many of its top rows show
 * undamaged picture, then encodes that same buffer as a new JPEG. The damage comes from the
 * caller's figure or the decoder's warnings, and a decode that stopped early can only lower it.
 * The path variant reads the file and hands its bytes to the same routine.
 */
#include "check/thumbnail.h"

#include <cstdlib>
#include <new>

#include "base/platform.h"
#include "jpeg/internal/jpeg_wall.h"
#include "jpeg/jpeg_complete.h"

namespace velbrin {

namespace {

constexpr int kThumbnailQuality = 82;

// The small picture's rows from the top that show the first `intact` of `total` rows, rounded
// down: a row that mixes intact and damaged rows counts as damaged.
int IntactThumbnailRows(const IntactPart& part, int height) {
    // A total of 0 must leave here, as it would divide by zero below.
    if (part.total == 0 || part.intact >= part.total) return height;
    // Multiplying before dividing keeps the fraction: 100 of 300 rows at height 200 gives 20000 /
    // 300 = 66.
    return static_cast<int>(part.intact * static_cast<uint64_t>(height) / part.total);
}

}  // namespace

std::optional<Thumbnail> MakeThumbnail(std::span<const uint8_t> content,
                                       const std::optional<IntactPart>& intact,
                                       const DecodeLimits& limits) {
    if (content.size() < 2 || content[0] != 0xFF || content[1] != 0xD8) return std::nullopt;
    try {
        constexpr size_t kCells =
            static_cast<size_t>(jpegwall::kThumbnailMaxSide) * jpegwall::kThumbnailMaxSide;
        // `small` only points into these two vectors, so they must outlive both the decode and the
        // encode.
        std::vector<uint8_t> pixels(kCells * 3);
        std::vector<uint32_t> sums(kCells * 4);
        jpegwall::ThumbnailPixels small;
        small.pixels = pixels.data();
        small.sums = sums.data();
        JpegWarnings warnings;
        const int code = jpegwall::DecodeThumbnail(content.data(), content.size(), &limits,
                                                   kThumbnailSide, &small, &warnings);
        // Nothing decoded: no header, no memory, or an error before the first row.
        if (small.width == 0 || small.rowsDecoded == 0) return std::nullopt;
        Thumbnail thumbnail;
        thumbnail.width = small.width;
        thumbnail.height = small.height;
        std::optional<IntactPart> part = intact;
        if (!part) part = IntactPartOf(warnings);
        if (code != 0 && warnings.height != 0) {
            // An error ended the decode: what it never reached is damaged too.
            const IntactPart reached{small.rowsDecoded, warnings.height};
            // The smaller intact count wins: with 500 of 1000 rows given and a decode that stopped
            // after 300, the part becomes 300 of 1000.
            if (!part || reached.intact < part->intact) part = reached;
        }
        thumbnail.intactHeight = part ? IntactThumbnailRows(*part, small.height) : small.height;
        uint8_t* encoded = nullptr;
        unsigned long encodedSize = 0;
        if (jpegwall::EncodeRgbJpeg(pixels.data(), small.width, small.height, kThumbnailQuality,
                                    &encoded, &encodedSize) != 0) {
            return std::nullopt;
        }
        thumbnail.jpeg.assign(encoded, encoded + encodedSize);
        std::free(encoded);
        return thumbnail;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<Thumbnail> MakeFileThumbnail(const std::string& path,
                                           const std::optional<IntactPart>& intact,
                                           const DecodeLimits& limits) {
    std::vector<uint8_t> content;
    try {
        content = platform::ReadFileDenyWrite(path, path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::optional<Thumbnail> thumbnail = MakeThumbnail(content, intact, limits);
    // The buffer is given up only now because MakeThumbnail reads it through a span; the thumbnail
    // holds its own bytes.
    platform::RecycleReadBuffer(std::move(content));
    return thumbnail;
}

}  // namespace velbrin
