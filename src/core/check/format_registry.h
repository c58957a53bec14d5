#pragma once
// The format registry: which reader a file's extension chooses. Adding a picture format costs a
// reader and one row of the table in format_registry.cpp.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/format_reader.h"
#include "formats/picture.h"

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

// ---- The content mode (--formats=all, --formats=LIST) ----
//
// How to add a format: write its reader in a file of its own under formats/ (a TFormatReader
// subclass from format_reader.h whose LoadFromBytes checks the whole file and raises through
// ThrowInvalidPicture), with a content sniffer (its magic bytes) and a create function, then add
// one row to kContentFormats in format_registry.cpp. The row is the whole registration: the
// format's name for --formats=LIST, its extensions (which also join the content mode's default
// mask) and its description come from the row alone. Raise kVerdictRulesNumber (rules_version.h)
// too.

// One row of the content table.
struct ContentFormat {
    const char* name;                              // for --formats=LIST: "png"
    const char* description;                       // "PNG Image File"
    std::span<const char* const> extensions;       // lower case, without the dot
    bool (*sniff)(std::span<const uint8_t> file);  // whether the content is this format's
    std::unique_ptr<TGraphic> (*create)(const FormatSettings& settings);
    // Whether the holder reads a file of this format where it lies, piece by piece, whatever
    // its size (TIFF: libtiff needs its directories and strips, one at a time), rather than
    // whole into a buffer whose fresh pages cost more than the reading.
    bool readWhereItLies = false;
};

// Every format the content mode knows, in the order their sniffers are asked.
std::span<const ContentFormat> ContentFormats();

// The enabled bits of FormatSettings for every format of the table: --formats=all.
uint32_t AllContentFormats();

// The enabled bits for "all" or a comma-separated list of format names ("png,gif", any letter
// case); nullopt when a name is unknown or empty, that name then in `unknown` (optional).
std::optional<uint32_t> ParseFormatList(const std::string& list, std::string* unknown = nullptr);

// The names of the formats on, comma-separated, in table order: "jpeg,png".
std::string FormatListText(uint32_t enabled);

// The format of the formats on that takes the (lower-case) extension, or nullptr.
const ContentFormat* FindFormatByExtension(const std::string& ext, uint32_t enabled);

// The first format of the formats on whose sniffer recognises the content, or nullptr.
const ContentFormat* SniffFormat(std::span<const uint8_t> file, uint32_t enabled);

}  // namespace velbrin
