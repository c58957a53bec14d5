// The format registry: one table.

#include "check/format_registry.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "base/text.h"
#include "formats/bitmap_reader.h"
#include "formats/gif_reader.h"
#include "formats/heif_reader.h"
#include "formats/icon_reader.h"
#include "formats/jp2_reader.h"
#include "formats/jxl_reader.h"
#include "formats/metafile_reader.h"
#include "formats/png_reader.h"
#include "formats/raw_reader.h"
#include "formats/tiff_reader.h"
#include "formats/webp_reader.h"
#include "jpeg/embedded_jpeg.h"
#include "jpeg/jpeg_reader.h"

namespace velbrin {

namespace {
// Gives each registry row a plain function to store as its `create`, so a reader is built only
// when a row's function is called.
template <typename Kind>
std::unique_ptr<TGraphic> Make() {
    return std::make_unique<Kind>();
}
}  // namespace

const FormatRegistry& FormatRegistry::Instance() {
    // Built on the first call; C++ makes concurrent first calls wait for that one construction.
    // The object is const, so later reads need no lock.
    static const FormatRegistry registry;
    return registry;
}

FormatRegistry::FormatRegistry() {
    // Aliases such as "jpeg" and "jpg" are rows of their own, since Find compares a single
    // extension per row.
    entries_ = {
        {"wmf", "Metafiles", Make<TMetafile>},
        {"emf", "Enhanced Metafiles", Make<TMetafile>},
        {"ico", "Icons", Make<TIcon>},
        {"bmp", "Bitmaps", Make<TBitmap>},
        {"jpeg", "JPEG Image File", Make<TJPEGImage>},
        {"jpg", "JPEG Image File", Make<TJPEGImage>},
    };
}

const FileFormat* FormatRegistry::Find(const std::string& ext) const {
    // Searches from the back, so a later row would win over an earlier one with the same
    // extension. The pointer returned stays valid because entries_ does not change after
    // construction.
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

// The bitmap reader of the content mode: under strict it reads the pixel data through.
std::unique_ptr<TGraphic> CreateBitmapReader(const FormatSettings& settings) {
    return std::make_unique<TBitmap>(settings);
}

// These arrays have static storage because the table rows hold only spans over them. Entries must
// be lower case without the dot, as HasExtension compares them exactly.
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

// The RAW reader, with the JPEG test of its previews from the layer above it.
std::unique_ptr<TGraphic> CreateRawWithJpegTest(const FormatSettings& settings) {
    return CreateRawReader(settings, TestEmbeddedJpeg);
}

// One row a format; adding a format is adding its row (see format_registry.h). The sniffers are
// asked in this order: the RAW files built on TIFF begin like TIFF, so RAW's row comes first.
const ContentFormat kContentFormats[] = {
    {"jpeg", "JPEG Image File", kJpegExtensions, SniffJpeg, MakeBuiltIn<TJPEGImage>, false},
    {"bmp", "Bitmaps", kBmpExtensions, SniffBitmap, CreateBitmapReader, false},
    {"ico", "Icons", kIcoExtensions, SniffIcon, MakeBuiltIn<TIcon>, false},
    {"wmf", "Metafiles", kWmfExtensions, SniffPlaceableMetafile, MakeBuiltIn<TMetafile>, false},
    {"emf", "Enhanced Metafiles", kEmfExtensions, SniffEnhancedMetafile, MakeBuiltIn<TMetafile>,
     false},
    {"png", "PNG Image File", kPngExtensions, SniffPng, CreatePngReader, false},
    {"gif", "GIF Image File", kGifExtensions, SniffGif, CreateGifReader, false},
    {"webp", "WebP Image File", kWebPExtensions, SniffWebP, CreateWebPReader, false},
    {"raw", "Camera RAW File", kRawExtensions, SniffRaw, CreateRawWithJpegTest, false},
    {"tiff", "TIFF Image File", kTiffExtensions, SniffTiff, CreateTiffReader, true},
    {"heif", "HEIF Image File", kHeifExtensions, LooksLikeHeif, CreateHeifReader, false},
    {"avif", "AVIF Image File", kAvifExtensions, LooksLikeAvif, CreateAvifReader, false},
    {"jxl", "JPEG XL Image File", kJxlExtensions, LooksLikeJxl, CreateJxlReader, false},
    {"jp2", "JPEG 2000 Image File", kJp2Extensions, SniffJp2, CreateJp2Reader, false},
};

// A format's row number is also its bit in every `enabled` mask, so moving or inserting a row
// changes what an existing mask value means.
constexpr size_t kContentFormatCount = std::size(kContentFormats);
static_assert(kContentFormatCount <= 32, "FormatSettings::enabled has one bit a format");

// Keeps empty parts: "png,,gif" gives "png", "" and "gif", and an empty text gives one empty part.
// ParseFormatList relies on this to reject stray commas, as no row has an empty name.
std::vector<std::string> SplitAtCommas(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // At the last part `comma` is npos, and substr cuts the oversized count at the end of the
        // text.
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) return parts;
        start = comma + 1;
    }
}

bool HasExtension(const ContentFormat& format, const std::string& ext) {
    for (const char* own : format.extensions) {
        // `ext` is a std::string, so this compares characters, not pointers.
        if (ext == own) return true;
    }
    return false;
}

}  // namespace

std::span<const ContentFormat> ContentFormats() { return kContentFormats; }

uint32_t AllContentFormats() {
    // Shifting a 32-bit value by 32 is undefined, so a full table gets its mask separately. With
    // the present 14 rows the result is 0x3FFF.
    return kContentFormatCount == 32 ? ~uint32_t{0} : (uint32_t{1} << kContentFormatCount) - 1;
}

std::optional<uint32_t> ParseFormatList(const std::string& list, std::string* unknown) {
    // "all" counts only as the whole list; inside a list it is looked up as a format name and is
    // not found.
    if (list == "all") return AllContentFormats();
    uint32_t enabled = 0;
    for (const std::string& name : SplitAtCommas(list)) {
        const std::string lower = AsciiLower(name);
        size_t row = 0;
        while (row < kContentFormatCount && lower != kContentFormats[row].name) ++row;
        if (row == kContentFormatCount) {
            // Hands back the name as it was typed, not its lower-case form, so a message can quote
            // it. `unknown` is left untouched on success.
            if (unknown != nullptr) *unknown = name;
            return std::nullopt;
        }
        // "png,gif" sets bits 5 and 6, giving 0x60. OR makes a repeated name harmless and the
        // order of the names irrelevant.
        enabled |= uint32_t{1} << row;
    }
    return enabled;
}

// The reverse of ParseFormatList for a mask with at least one format on: 0x60 gives "png,gif". A
// full mask is written out name by name, not as "all", and an empty mask gives an empty text,
// which ParseFormatList would refuse. Bits beyond the table are ignored.
std::string FormatListText(uint32_t enabled) {
    std::string text;
    for (size_t row = 0; row < kContentFormatCount; ++row) {
        if ((enabled & (uint32_t{1} << row)) == 0) continue;
        if (!text.empty()) text += ',';
        text += kContentFormats[row].name;
    }
    return text;
}

const ContentFormat* FindFormatByExtension(const std::string& ext, uint32_t enabled) {
    for (size_t row = 0; row < kContentFormatCount; ++row) {
        // The bit is tested first, so a format that is off is passed over even when the extension
        // is its own.
        if ((enabled & (uint32_t{1} << row)) != 0 && HasExtension(kContentFormats[row], ext)) {
            return &kContentFormats[row];
        }
    }
    return nullptr;
}

// The first match wins, so the order of the table settles content that two sniffers would accept.
// Rows that are off are not asked: with RAW off, a RAW file built on TIFF is no longer caught
// before the TIFF row. The file's name plays no part here.
const ContentFormat* SniffFormat(std::span<const uint8_t> file, uint32_t enabled) {
    for (size_t row = 0; row < kContentFormatCount; ++row) {
        if ((enabled & (uint32_t{1} << row)) != 0 && kContentFormats[row].sniff(file)) {
            return &kContentFormats[row];
        }
    }
    return nullptr;
}

}  // namespace velbrin
