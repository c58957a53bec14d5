#pragma once
// One file's verdict, as the scan's pool carries it and a report gives it.

#include <optional>
#include <string>

#include "errors.h"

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

}  // namespace velbrin
