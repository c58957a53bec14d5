#include "formats/picture.h"

#include "base/errors.h"

namespace velbrin {

void TKeptBytesGraphic::LoadFromBytes(std::span<const uint8_t> file) {
    // A derived LoadFromVector must not call this method back, or the two would recurse without
    // end.
    LoadFromVector(CopyBytes<EStreamError>(file, msg::kStreamOutOfMemory));
}

std::string ExtractFileExt(const std::string& name) {
    // On Linux only "/" separates a directory from a name; a backslash or a colon is an
    // ordinary character of a file name.
    const auto dot = name.find_last_of("./");
    // In "a.d/b" the last match is the slash, so the dot in the directory name yields no
    // extension.
    if (dot == std::string::npos || name[dot] != '.') return {};
    return name.substr(dot + 1);
}

}  // namespace velbrin
