#pragma once
// The metafile reader: enhanced and placeable Windows metafiles.

#include <cstdint>
#include <span>
#include <vector>

#include "formats/picture.h"

namespace velbrin {

// An enhanced metafile, read from EMF bytes or converted from a placeable Windows metafile. The
// form is chosen by the content, never by the extension.
class TMetafile : public TKeptBytesGraphic {
public:
    // Reads an enhanced metafile (more than 100 bytes, a header record with the " EMF"
    // signature) or else a placeable Windows metafile. Fails with EReadError when an enhanced
    // metafile is shorter than its header or its declared size, and with EInvalidGraphic
    // "Metafile is not valid" for a placeable header that is short or has a wrong key or
    // checksum, or records the platform would refuse.
    void LoadFromBytes(std::span<const uint8_t> file) override;
    void LoadFromVector(std::vector<uint8_t> file) override;
    int Width() const override { return mmWidth_; }
    int Height() const override { return mmHeight_; }
    const char* KindName() const override { return "TMetafile"; }
    int MMWidth() const { return mmWidth_; }    // in 0.01 mm
    int MMHeight() const { return mmHeight_; }  // in 0.01 mm
    int Inch() const { return inch_; }          // units per inch of a placeable file, else 0
    bool Enhanced() const { return enhanced_; }
    // Bytes() are the metafile's own: the N declared bytes of an enhanced metafile, or the
    // Windows metafile that follows a placeable header.

private:
    // What a successful read found: where the metafile's bytes lie in the file, and its sizes.
    struct Parsed {
        size_t offset = 0;
        size_t length = 0;
        int mmWidth = 0;
        int mmHeight = 0;
        int inch = 0;
        bool enhanced = true;
    };
    static Parsed Read(std::span<const uint8_t> file);
    void Keep(const Parsed& parsed, std::vector<uint8_t> bytes);

    int mmWidth_ = 0;
    int mmHeight_ = 0;
    int inch_ = 0;
    bool enhanced_ = true;
};

// Whether a file's content is a placeable Windows metafile's: it begins with the placeable key
// (D7 CD C6 9A).
bool SniffPlaceableMetafile(std::span<const uint8_t> file);
// Whether a file's content is an enhanced metafile's: longer than its 100-byte header, a first
// record of type 1 and the signature " EMF" at byte 40 (what the reader reads it as).
bool SniffEnhancedMetafile(std::span<const uint8_t> file);

}  // namespace velbrin
