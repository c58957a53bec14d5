// The format registry: one table.

#include "formats/formats.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "base/text.h"
#include "formats/bitmap.h"
#include "formats/gif_reader.h"
#include "formats/heif_image.h"
#include "formats/icon.h"
#include "formats/jp2_image.h"
#include "formats/jpeg_image.h"
#include "formats/jxl_image.h"
#include "formats/metafile.h"
#include "formats/png_reader.h"
#include "formats/raw_image.h"
#include "formats/tiff_image.h"
#include "formats/webp_image.h"
#include "listing/mask.h"

namespace velbrin {

namespace {
// Gives each kind the same captureless signature, so one function pointer per row can fill
// FileFormat::create. A call builds a fresh graphic, and the returned pointer owns it.
template <typename Kind>
std::unique_ptr<TGraphic> Make() {
    return std::make_unique<Kind>();
}
}  // namespace

const FormatRegistry& FormatRegistry::Instance() {
    // A function-local static is built on the first call, and the language makes threads that
    // arrive together wait for that one construction.
    static const FormatRegistry registry;
    return registry;
}

FormatRegistry::FormatRegistry() {
    // Keep extensions in lower case and without the dot, because Find compares them as they stand.
    // Find also searches from the end, so a later row with the same extension would win over an
    // earlier one.
    entries_ = {
        {"wmf", "Metafiles", Make<TMetafile>},
        {"emf", "Enhanced Metafiles", Make<TMetafile>},
        {"ico", "Icons", Make<TIcon>},
        {"bmp", "Bitmaps", Make<TBitmap>},
        {"jpeg", "JPEG Image File", Make<TJPEGImage>},
        {"jpg", "JPEG Image File", Make<TJPEGImage>},
    };
}

// The result points into entries_, so it stays usable as long as the registry does. The comparison
// is case-sensitive: "JPG" finds nothing.
const FileFormat* FormatRegistry::Find(const std::string& ext) const {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (it->extension == ext) return &*it;
    }
    return nullptr;
}

}  // namespace velbrin

// ---- The content mode's table ----

namespace velbrin {

namespace {

// The built-in readers in the content mode: they take no settings.
template <typename Kind>
std::unique_ptr<TGraphic> MakeBuiltIn(const FormatSettings&) {
    return std::make_unique<Kind>();
}

// These lists are matched byte for byte and pasted after "*." in masks, so each entry must be
// lower case without a dot.
constexpr const char* kJpegExtensions[] = {"jpg", "jpeg"};
constexpr const char* kBmpExtensions[] = {"bmp"};
constexpr const char* kIcoExtensions[] = {"ico"};
constexpr const char* kWmfExtensions[] = {"wmf"};
constexpr const char* kEmfExtensions[] = {"emf"};
constexpr const char* kPngExtensions[] = {"png"};
constexpr const char* kGifExtensions[] = {"gif"};
constexpr const char* kWebPExtensions[] = {"webp"};
constexpr const char* kTiffExtensions[] = {"tif", "tiff"};
constexpr const char* kHeifExtensions[] = {"heic", "heif"};
constexpr const char* kAvifExtensions[] = {"avif"};
constexpr const char* kJxlExtensions[] = {"jxl"};
constexpr const char* kRawExtensions[] = {"dng", "cr2", "cr3", "nef", "arw",
                                          "raf", "orf", "rw2", "pef", "srw"};
constexpr const char* kJp2Extensions[] = {"jp2", "j2k", "jpx"};

// One row a format; adding a format is adding its row (see formats.h). The sniffers are asked in
// this order: the RAW files built on TIFF begin like TIFF, so RAW's row comes first.
const ContentFormat kContentFormats[] = {
    {"jpeg", "JPEG Image File", kJpegExtensions, SniffJpeg, MakeBuiltIn<TJPEGImage>},
    {"bmp", "Bitmaps", kBmpExtensions, SniffBitmap, MakeBuiltIn<TBitmap>},
    {"ico", "Icons", kIcoExtensions, SniffIcon, MakeBuiltIn<TIcon>},
    {"wmf", "Metafiles", kWmfExtensions, SniffPlaceableMetafile, MakeBuiltIn<TMetafile>},
    {"emf", "Enhanced Metafiles", kEmfExtensions, SniffEnhancedMetafile, MakeBuiltIn<TMetafile>},
    {"png", "PNG Image File", kPngExtensions, SniffPng, CreatePngReader},
    {"gif", "GIF Image File", kGifExtensions, SniffGif, CreateGifReader},
    {"webp", "WebP Image File", kWebPExtensions, SniffWebP, CreateWebPReader},
    {"raw", "Camera RAW File", kRawExtensions, SniffRaw, CreateRawReader},
    {"tiff", "TIFF Image File", kTiffExtensions, SniffTiff, CreateTiffReader},
    {"heif", "HEIF Image File", kHeifExtensions, LooksLikeHeif, CreateHeifReader},
    {"avif", "AVIF Image File", kAvifExtensions, LooksLikeAvif, CreateAvifReader},
    {"jxl", "JPEG XL Image File", kJxlExtensions, LooksLikeJxl, CreateJxlReader},
    {"jp2", "JPEG 2000 Image File", kJp2Extensions, SniffJp2, CreateJp2Reader},
};

// A row's index is also its bit in every enabled mask, so moving a row changes which format an
// existing mask value selects.
constexpr size_t kContentFormatCount = std::size(kContentFormats);
static_assert(kContentFormatCount <= 32, "FormatSettings::enabled has one bit a format");

// Empty parts are kept: "a,,b" gives three parts, a trailing comma adds an empty one, and empty
// text gives a single empty part.
std::vector<std::string> SplitAtCommas(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // Without a further comma, npos - start is a huge count, which substr cuts at the end of
        // the text. start is at most text.size(), so substr does not throw.
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) return parts;
        start = comma + 1;
    }
}

bool HasExtension(const ContentFormat& format, const std::string& ext) {
    for (const char* own : format.extensions) {
        if (ext == own) return true;
    }
    return false;
}

}  // namespace

std::span<const ContentFormat> ContentFormats() { return kContentFormats; }

uint32_t AllContentFormats() {
    // Shifting a 32-bit value by 32 is undefined, hence the separate case. The 14 rows here give
    // (1 << 14) - 1 = 0x3FFF.
    return kContentFormatCount == 32 ? ~uint32_t{0} : (uint32_t{1} << kContentFormatCount) - 1;
}

// One unknown name rejects the whole list, and so does an empty list, whose single part is empty.
// "all" counts only alone and in lower case. unknown is written only on failure, with the name as
// it was typed.
std::optional<uint32_t> ParseFormatList(const std::string& list, std::string* unknown) {
    if (list == "all") return AllContentFormats();
    uint32_t enabled = 0;
    for (const std::string& name : SplitAtCommas(list)) {
        const std::string lower = AsciiLower(name);
        size_t row = 0;
        while (row < kContentFormatCount && lower != kContentFormats[row].name) ++row;
        if (row == kContentFormatCount) {
            if (unknown != nullptr) *unknown = name;
            return std::nullopt;
        }
        // OR makes a repeated name harmless. "png,GIF" sets bits 5 and 6, giving 0x60.
        enabled |= uint32_t{1} << row;
    }
    return enabled;
}

// Names come out in table order, whatever order they were parsed in. Zero gives an empty text,
// which ParseFormatList does not accept back.
std::string FormatListText(uint32_t enabled) {
    std::string text;
    for (size_t row = 0; row < kContentFormatCount; ++row) {
        if ((enabled & (uint32_t{1} << row)) == 0) continue;
        if (!text.empty()) text += ',';
        text += kContentFormats[row].name;
    }
    return text;
}

// ext must already be in lower case. No extension stands in two rows, so row order does not affect
// this result.
const ContentFormat* FindFormatByExtension(const std::string& ext, uint32_t enabled) {
    for (size_t row = 0; row < kContentFormatCount; ++row) {
        if ((enabled & (uint32_t{1} << row)) != 0 && HasExtension(kContentFormats[row], ext)) {
            return &kContentFormats[row];
        }
    }
    return nullptr;
}

// The first enabled row to accept the bytes wins. A disabled row is not asked, so with RAW off, a
// TIFF-based RAW file can reach the TIFF row.
const ContentFormat* SniffFormat(std::span<const uint8_t> file, uint32_t enabled) {
    for (size_t row = 0; row < kContentFormatCount; ++row) {
        if ((enabled & (uint32_t{1} << row)) != 0 && kContentFormats[row].sniff(file)) {
            return &kContentFormats[row];
        }
    }
    return nullptr;
}

std::string ContentModeMask(const std::string& defaultMask, uint32_t enabled) {
    // The default mask's patterns of the formats on keep their places; a pattern that names no
    // single extension of the table stays as it is.
    std::vector<std::string> patterns;
    for (const std::string& pattern : SplitMask(defaultMask)) {
        // rfind from position 0 tests only the prefix. "*.JPG" gives "jpg"; a pattern without the
        // prefix gives "", which matches no row.
        const std::string ext = pattern.rfind("*.", 0) == 0 ? AsciiLower(pattern.substr(2)) : "";
        // Asking with all bits set tells a disabled format from an unknown pattern. With jpeg off,
        // "*.jpg" is known but not enabled and drops out, while "*.*" is unknown and stays.
        const bool known = FindFormatByExtension(ext, AllContentFormats()) != nullptr;
        if (!known || FindFormatByExtension(ext, enabled) != nullptr) patterns.push_back(pattern);
    }
    // Then the extensions of the formats only this mode reads: those the default mode's
    // registry has no reader for.
    for (size_t row = 0; row < kContentFormatCount; ++row) {
        if ((enabled & (uint32_t{1} << row)) == 0) continue;
        for (const char* ext : kContentFormats[row].extensions) {
            // "png" has no registry entry and may be added, but "jpg" has one, so it appears only
            // if the default mask already lists it.
            if (FormatRegistry::Instance().Find(ext) != nullptr) continue;
            const std::string pattern = std::string("*.") + ext;
            // The default mask may already name this extension. The check is exact, so "*.PNG"
            // there does not stop "*.png" from being added.
            if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end()) {
                patterns.push_back(pattern);
            }
        }
    }
    std::string mask;
    for (const std::string& pattern : patterns) {
        if (!mask.empty()) mask += ';';
        mask += pattern;
    }
    return mask;
}

}  // namespace velbrin
