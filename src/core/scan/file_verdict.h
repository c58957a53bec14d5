#pragma once
// One file's verdict, as the scan's pool carries it and a report gives it.

#include <string>

namespace velbrin {

struct FileVerdict {
    bool good = true;
    std::string error;   // the failure's own text, exactly the error's message; empty when good
    std::string detail;  // what the error text leaves out, for a person; empty when none
};

}  // namespace velbrin
