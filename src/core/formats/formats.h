#pragma once
// The format registry: which reader a file's extension chooses. Adding a picture format costs a
// reader and one row of the table in formats.cpp.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "picture.h"

namespace velbrin {

// One entry of the format registry.
struct FileFormat {
    std::string extension;  // lower case, without the dot
    std::string description;
    std::function<std::unique_ptr<TGraphic>()> create;
};

// The format registry: one table of every format, complete from its first use, so that no front
// end has anything to register before a file loads. Never changes afterwards: any thread may
// read it.
class FormatRegistry {
public:
    static const FormatRegistry& Instance();
    // The last entry whose extension equals ext byte for byte, or nullptr.
    const FileFormat* Find(const std::string& ext) const;
    const std::vector<FileFormat>& Entries() const { return entries_; }

private:
    FormatRegistry();
    std::vector<FileFormat> entries_;
};

}  // namespace velbrin
