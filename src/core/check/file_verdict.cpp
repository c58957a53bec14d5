#include "check/file_verdict.h"

#include "base/text.h"

namespace velbrin {

double IntactShare(const IntactPart& part) {
    if (part.total == 0) return 0.0;
    if (part.intact >= part.total) return 1.0;
    return static_cast<double>(part.intact) / static_cast<double>(part.total);
}

std::string IntactText(const IntactPart& part) {
    const bool rows = part.unit == IntactPart::Unit::kRows;
    const uint64_t intact = std::min(part.intact, part.total);
    const uint64_t percent = part.total == 0 ? 0 : intact * 100 / part.total;
    const std::string total = GroupedDigits(part.total);
    std::string text;
    if (intact == 0) {
        text = "none of " + total + (rows ? " rows" : " frames");
    } else if (intact == 1) {
        text = std::string(rows ? "row" : "frame") + " 1 of " + total;
    } else {
        text = std::string(rows ? "rows" : "frames") + " 1\xe2\x80\x93" + GroupedDigits(intact) +
               " of " + total;
    }
    return text + " intact, " + std::to_string(percent) + " %";
}

}  // namespace velbrin
