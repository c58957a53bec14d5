#include "scan/thumbnail.h"

#include <algorithm>
#include <new>
#include <utility>

#include "base/platform.h"
#include "check/picture_rows.h"
#include "jpeg/jpeg_rows.h"

namespace velbrin {

namespace {

constexpr int kThumbnailQuality = 82;
// What a cell no decoded pixel reached shows: the gray libjpeg gives missing data.
constexpr uint8_t kUnreached = 128;

// How many of the picture's rows and columns a small pixel averages at least: a picture much
// larger than its thumbnail has only every so many of its rows and columns averaged, so that the
// shrinking costs the same whatever the picture's size.
constexpr uint32_t kSamplesPerCellSide = 4;

// Shrinks the rows a decoder hands on into at most kThumbnailSide pixels on the long side, each
// the average of the picture's pixels it covers (rows and columns taken at even steps, at least
// kSamplesPerCellSide of each); transparent pixels are shown over white. Holds four sums a small
// pixel, whatever the picture's size.
class Shrinker final : public RowSink {
public:
    bool Begin(uint32_t width, uint32_t height) noexcept override {
        if (began_ || width == 0 || height == 0) return false;
        const uint64_t longSide = std::max(width, height);
        const uint64_t side = kThumbnailSide;
        const auto scaled = [&](uint64_t n) {
            if (longSide <= side) return static_cast<uint32_t>(n);
            return static_cast<uint32_t>(
                std::max<uint64_t>(1, (n * side + longSide / 2) / longSide));
        };
        width_ = width;
        height_ = height;
        cellsWide_ = scaled(width);
        cellsHigh_ = scaled(height);
        rowStep_ = std::max<uint32_t>(1, height_ / (cellsHigh_ * kSamplesPerCellSide));
        columnStep_ = std::max<uint32_t>(1, width_ / (cellsWide_ * kSamplesPerCellSide));
        try {
            sums_.assign(static_cast<size_t>(cellsWide_) * cellsHigh_ * 4, 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
        began_ = true;
        return true;
    }

    void Pixels(uint32_t y, uint32_t x, uint32_t step, int channels,
                std::span<const uint8_t> samples) noexcept override {
        if (!began_ || y >= height_ || x >= width_ || step == 0 || channels < 1 || channels > 4) {
            return;
        }
        if (y % rowStep_ != 0) return;
        uint64_t* row =
            sums_.data() + static_cast<size_t>(uint64_t{y} * cellsHigh_ / height_) * cellsWide_ * 4;
        // Every `every`th pixel of the run, which lie `step` columns apart.
        const uint64_t every = std::max<uint64_t>(1, columnStep_ / step);
        // The cell of column px is px * cellsWide / width, followed as px moves on.
        uint64_t numerator = uint64_t{x} * cellsWide_;
        uint64_t cell = numerator / width_;
        uint64_t edge = (cell + 1) * width_;  // where the next cell begins, times cellsWide
        const uint64_t stride = every * step * cellsWide_;
        const size_t pixels = std::min<uint64_t>(samples.size() / static_cast<size_t>(channels),
                                                 (uint64_t{width_} - x + step - 1) / step);
        for (size_t i = 0; i < pixels; i += static_cast<size_t>(every)) {
            const uint8_t* p = samples.data() + i * static_cast<size_t>(channels);
            while (numerator >= edge) {
                ++cell;
                edge += width_;
            }
            uint64_t* sum = row + cell * 4;
            if (channels == 3) {
                sum[0] += p[0];
                sum[1] += p[1];
                sum[2] += p[2];
            } else if (channels == 1) {
                sum[0] += p[0];
                sum[1] += p[0];
                sum[2] += p[0];
            } else {
                // With alpha: over white.
                const unsigned a = p[channels - 1];
                const unsigned r = p[0], g = channels == 4 ? p[1] : p[0],
                               b = channels == 4 ? p[2] : p[0];
                sum[0] += (r * a + 255 * (255 - a) + 127) / 255;
                sum[1] += (g * a + 255 * (255 - a) + 127) / 255;
                sum[2] += (b * a + 255 * (255 - a) + 127) / 255;
            }
            ++sum[3];
            numerator += stride;
        }
    }

    uint32_t WantedSide() const noexcept override { return kThumbnailSide; }

    int Width() const { return static_cast<int>(cellsWide_); }
    int Height() const { return static_cast<int>(cellsHigh_); }

    // The small picture, red, green and blue, top row first.
    std::vector<uint8_t> Rgb() const {
        std::vector<uint8_t> rgb(sums_.size() / 4 * 3);
        for (size_t i = 0; i < sums_.size() / 4; ++i) {
            const uint64_t* cell = sums_.data() + 4 * i;
            for (size_t c = 0; c < 3; ++c) {
                rgb[3 * i + c] = cell[3] == 0
                                     ? kUnreached
                                     : static_cast<uint8_t>((cell[c] + cell[3] / 2) / cell[3]);
            }
        }
        return rgb;
    }

private:
    bool began_ = false;
    uint32_t width_ = 0, height_ = 0;
    uint32_t cellsWide_ = 0, cellsHigh_ = 0;
    uint32_t rowStep_ = 1, columnStep_ = 1;  // the rows and columns averaged: every so many
    std::vector<uint64_t> sums_;             // red, green, blue and the pixel count of each cell
};

// The small picture's rows that show the first `part` of its rows, rounded down: a row that
// mixes intact and damaged rows counts as damaged.
int IntactRows(const IntactPart& part, int height) {
    if (part.total == 0 || part.intact >= part.total) return height;
    return static_cast<int>(part.intact * static_cast<uint64_t>(height) / part.total);
}

}  // namespace

std::optional<Thumbnail> MakeThumbnail(std::span<const uint8_t> content,
                                       const std::optional<IntactPart>& intact,
                                       const DecodeLimits& limits, const FormatSettings& formats) {
    try {
        Shrinker shrinker;
        const DecodedRows decoded = DecodePictureRows(content, shrinker, limits, formats);
        if (!decoded.began) return std::nullopt;
        Thumbnail thumbnail;
        thumbnail.width = shrinker.Width();
        thumbnail.height = shrinker.Height();
        thumbnail.intactFromBottom = decoded.bottomUp;
        int rows = thumbnail.height;
        if (decoded.damage) rows = IntactRows(*decoded.damage, thumbnail.height);
        if (intact && intact->unit == IntactPart::Unit::kRows) {
            rows = std::min(rows, IntactRows(*intact, thumbnail.height));
        } else if (intact && intact->intact == 0 && !decoded.damage) {
            // Not even the first frame is whole, and the decode did not say where it breaks.
            rows = 0;
        }
        thumbnail.intactHeight = rows;
        std::optional<std::vector<uint8_t>> jpeg =
            EncodeRgbJpeg(shrinker.Rgb(), thumbnail.width, thumbnail.height, kThumbnailQuality);
        if (!jpeg) return std::nullopt;
        thumbnail.jpeg = std::move(*jpeg);
        return thumbnail;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<Thumbnail> MakeFileThumbnail(const std::string& path,
                                           const std::optional<IntactPart>& intact,
                                           const DecodeLimits& limits,
                                           const FormatSettings& formats) {
    std::vector<uint8_t> content;
    try {
        content = platform::ReadFileDenyWrite(path, path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::optional<Thumbnail> thumbnail = MakeThumbnail(content, intact, limits, formats);
    platform::RecycleReadBuffer(std::move(content));
    return thumbnail;
}

}  // namespace velbrin
