#pragma once
// One file's verdict, as the scan's pool carries it and a report gives it.

#include <algorithm>
#include <optional>
#include <string>

#include "base/errors.h"

namespace velbrin {

struct FileVerdict {
    bool good = true;
    std::string error;   // the failure's own text, exactly the error's message; empty when good
    std::string detail;  // what the error text leaves out, for a person; empty when none
    std::optional<IntactPart> intact =
        std::nullopt;  // how much of a failed picture survives, where known
    // A failure that says something about the file's bytes (see IsLastingFailure); false when
    // it says only that this attempt to read them failed, and another may pass. True when good.
    bool lasting = true;
};

// The share of the picture intact, from 0 to 1.
double IntactShare(const IntactPart& part);

// For a person: "rows 1–1,840 of 3,000 intact, 61 %" ("frames" for an animation; "row 1 of 3,000
// intact, 0 %" and "none of 3,000 rows intact, 0 %" at the low end). The percentage is rounded
// down, so that only a whole picture reads 100 %.
std::string IntactText(const IntactPart& part);

}  // namespace velbrin
