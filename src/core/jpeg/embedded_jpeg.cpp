#include "jpeg/embedded_jpeg.h"

#include <algorithm>
#include <climits>

#include "base/errors.h"
#include "jpeg/internal/jpeg_wall.h"
#include "jpeg/jpeg_complete.h"

namespace velbrin {

std::optional<std::string> TestEmbeddedJpeg(std::span<const uint8_t> jpeg, EmbeddedJpeg kind,
                                            bool strict, uint64_t memoryLimit) {
    DecodeLimits limits;
    limits.maxMemoryToUse = static_cast<long>(std::min<uint64_t>(memoryLimit, LONG_MAX));
    JpegWarnings warnings;
    LibjpegText text;
    if (kind == EmbeddedJpeg::kLossyTile) {
        const int code = jpegwall::DecodeBottomRows(jpeg.data(), jpeg.size(), &limits, nullptr, 0,
                                                    &warnings, nullptr, &text);
        if (code != 0) return std::string(": ") + text.text;
        if (strict && warnings.firstDamageCode != 0) {
            return std::string(": ") + warnings.firstDamageText.text;
        }
        return std::nullopt;
    }
    jpegwall::HeaderInfo info;
    if (jpegwall::ReadHeader(jpeg.data(), jpeg.size(), &info, &text) != 0) {
        return std::string(": ") + text.text;
    }
    // The content mode's rules: no file of its own to date, and the bottom rows alone decide
    // nothing, so that only the bytes fail a preview (a heuristic never makes a RAW file damaged).
    const CompletenessRules rules{false, false};
    std::string why;
    IncompleteBasis basis = IncompleteBasis::kBytes;
    bool complete = false;
    try {
        complete = IsJpegContentComplete(jpeg, limits, &warnings, &why, rules, &basis);
    } catch (const EJPEG& e) {
        // libjpeg's error part-way through the preview's data.
        return std::string(": ") + (e.Detail().empty() ? e.what() : e.Detail());
    }
    if (!complete && basis == IncompleteBasis::kBytes) return "is cut off (" + why + ")";
    if (strict && warnings.firstDamageCode != 0) {
        return std::string(": ") + warnings.firstDamageText.text;
    }
    return std::nullopt;
}

}  // namespace velbrin
