#include "rules_version.h"

#include <cstdio>  // jpeglib.h needs FILE and size_t first

extern "C" {
#include <jpeglib.h>
}

#define VELBRIN_TEXT(x) #x
#define VELBRIN_VALUE_TEXT(x) VELBRIN_TEXT(x)

namespace velbrin {

std::string VerdictRulesVersion() {
    std::string version = std::to_string(kVerdictRulesNumber);
#if defined(LIBJPEG_TURBO_VERSION)
    version += " libjpeg-turbo " VELBRIN_VALUE_TEXT(LIBJPEG_TURBO_VERSION);
#else
    version += " libjpeg " + std::to_string(JPEG_LIB_VERSION);
#endif
    return version;
}

}  // namespace velbrin
