#pragma once
// What a reader of the formats decoded under a cap is told: how many pixels a picture may have
// before any decode, and whether every frame is decoded too.

#include <cstdint>
#include <string>

namespace velbrin {

struct CheckLimits {
    // Pixels (width x height) a picture or an animation's canvas may have; a larger one fails
    // before anything is decoded. 0 means no cap.
    uint64_t maxPixels = uint64_t{1} << 28;
    // Decode every frame, not just check the file's structure.
    bool strict = false;
};

// "20000 x 20000 pixels is more than the 268435456 pixels allowed"-style text of a picture over
// the cap, or empty when width x height fits.
inline std::string PixelCapExcess(uint64_t width, uint64_t height, const CheckLimits& limits) {
    if (limits.maxPixels == 0) return {};
    // Both sides are below 2^32, so the product fits.
    if (width * height <= limits.maxPixels) return {};
    return std::to_string(width) + " x " + std::to_string(height) + " pixels, more than the " +
           std::to_string(limits.maxPixels) + " pixels allowed";
}

}  // namespace velbrin
