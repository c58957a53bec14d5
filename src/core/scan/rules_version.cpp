/*
 * Builds the text that identifies the rules behind a verdict, so that a change of rules number,
 * library or relevant setting changes the text.
 */
#include "rules_version.h"

#include <cstdio>  // jpeglib.h needs FILE and size_t first

extern "C" {
#include <jpeglib.h>
}
#include <gif_lib.h>
#include <zlib.h>

#include "formats.h"

#define VELBRIN_TEXT(x) #x
// The extra step expands x before it is quoted; VELBRIN_TEXT alone would give the macro's name,
// not its value.
#define VELBRIN_VALUE_TEXT(x) VELBRIN_TEXT(x)

namespace velbrin {

std::string VerdictRulesVersion(const FormatSettings& formats) {
    std::string version = std::to_string(kVerdictRulesNumber);
#if defined(LIBJPEG_TURBO_VERSION)
    version += " libjpeg-turbo " VELBRIN_VALUE_TEXT(LIBJPEG_TURBO_VERSION);
#else
    version += " libjpeg " + std::to_string(JPEG_LIB_VERSION);
#endif
    // Without ByContent, format settings and the zlib and giflib versions stay out of the text, so
    // changing them leaves it the same.
    if (!formats.ByContent()) return version;
    version += " formats=" + FormatListText(formats.enabled) +
               " max-pixels=" + std::to_string(formats.maxPixels);
    version += " zlib " ZLIB_VERSION " giflib " VELBRIN_VALUE_TEXT(
        GIFLIB_MAJOR) "." VELBRIN_VALUE_TEXT(GIFLIB_MINOR) "." VELBRIN_VALUE_TEXT(GIFLIB_RELEASE);
    return version;
}

}  // namespace velbrin
