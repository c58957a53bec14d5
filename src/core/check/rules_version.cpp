#include "check/rules_version.h"

#include <cstdio>  // jpeglib.h needs FILE and size_t first

extern "C" {
#include <jpeglib.h>
}
#include <gif_lib.h>
#include <jxl/version.h>
#include <libheif/heif_version.h>
#include <libraw/libraw_version.h>
#include <openjpeg.h>
#include <tiffvers.h>
#include <webp/decode.h>
#include <zlib.h>

#include "check/format_registry.h"

#define VELBRIN_TEXT(x) #x
#define VELBRIN_VALUE_TEXT(x) VELBRIN_TEXT(x)

namespace velbrin {

std::string VerdictRulesVersion(const FileTestSettings& settings) {
    const FormatSettings& formats = settings.formats;
    std::string version = std::to_string(kVerdictRulesNumber);
    if (settings.rules == Rules::kThorough) {
        version += " thorough zero-run=" + std::to_string(settings.zeroRunMinimum);
    }
#if defined(LIBJPEG_TURBO_VERSION)
    version += " libjpeg-turbo " VELBRIN_VALUE_TEXT(LIBJPEG_TURBO_VERSION);
#else
    version += " libjpeg " + std::to_string(JPEG_LIB_VERSION);
#endif
    if (!formats.ByContent()) return version;
    version += " formats=" + FormatListText(formats.enabled) +
               " max-pixels=" + std::to_string(formats.maxPixels);
    version += " zlib " ZLIB_VERSION " giflib " VELBRIN_VALUE_TEXT(
        GIFLIB_MAJOR) "." VELBRIN_VALUE_TEXT(GIFLIB_MINOR) "." VELBRIN_VALUE_TEXT(GIFLIB_RELEASE);
    // libwebp as loaded (0x010204 is 1.2.4), libtiff as built against (its release date).
    const int webp = WebPGetDecoderVersion();
    version += " libwebp " + std::to_string(webp >> 16) + "." + std::to_string((webp >> 8) & 0xFF) +
               "." + std::to_string(webp & 0xFF) + " libtiff " VELBRIN_VALUE_TEXT(TIFFLIB_VERSION);
    // The HEIF, AVIF and JPEG XL verdicts are their libraries' (and their decoders').
    version += " libheif " LIBHEIF_VERSION
               " libjxl " VELBRIN_VALUE_TEXT(JPEGXL_MAJOR_VERSION) "." VELBRIN_VALUE_TEXT(
                   JPEGXL_MINOR_VERSION) "." VELBRIN_VALUE_TEXT(JPEGXL_PATCH_VERSION);
    // The RAW verdicts are LibRaw's as built against (it is opened only when needed), the JPEG
    // 2000 verdicts openjpeg's as loaded.
    version += " libraw " VELBRIN_VALUE_TEXT(LIBRAW_MAJOR_VERSION) "." VELBRIN_VALUE_TEXT(
        LIBRAW_MINOR_VERSION) "." VELBRIN_VALUE_TEXT(LIBRAW_PATCH_VERSION);
    version += std::string(" openjpeg ") + opj_version();
    return version;
}

}  // namespace velbrin
