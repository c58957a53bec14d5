#pragma once
// The settings of the --formats modes that a scan passes down to the picture holder and every
// reader.

#include <cstdint>
#include <memory>

#include "formats/decode_budget.h"

namespace velbrin {

// The default cap on a picture's pixel count (width x height, per frame or page): 2^30, a
// gigapixel. A picture that declares more fails before any of it is decoded.
inline constexpr uint64_t kDefaultMaxPixels = uint64_t{1} << 30;

// Which formats a scan knows and how their readers behave, passed from the front end down to
// every reader; nothing of it is global.
struct FormatSettings {
    // The formats on, one bit per row of the content table (see format_registry.h). None: the
    // default mode, where a file's extension chooses among the built-in formats exactly as always.
    // Any: the content mode, where a file's content chooses among the formats on.
    uint32_t enabled = 0;
    uint64_t maxPixels = kDefaultMaxPixels;  // the pixel cap; 0 means no cap
    bool strict = false;  // what a format's reader fails only when asked (a GIF's missing trailer)
    // The memory budget the scan's workers share for whole-picture decodes (JPEG XL, and HEIF
    // and AVIF under strict); none: each decode runs at once. Not part of what a verdict
    // depends on.
    std::shared_ptr<DecodeBudget> budget = nullptr;

    bool ByContent() const { return enabled != 0; }
    bool operator==(const FormatSettings& other) const {
        return enabled == other.enabled && maxPixels == other.maxPixels && strict == other.strict;
    }
};

}  // namespace velbrin
