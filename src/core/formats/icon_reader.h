#pragma once
// The icon reader.

#include <cstdint>
#include <span>
#include <vector>

#include "formats/picture.h"
#include "formats/row_sink.h"

namespace velbrin {

// An icon file: its bytes, parsed no further than the 6-byte header.
class TIcon : public TKeptBytesGraphic {
public:
    // Keeps a copy of the file. Fails with EReadError when it is shorter than 6 bytes, and with
    // EInvalidGraphic "Icon image is not valid" when its type is neither 0 nor 1.
    void LoadFromVector(std::vector<uint8_t> file) override;
    int Width() const override { return 0; }
    int Height() const override { return 0; }
    const char* KindName() const override { return "TIcon"; }
};

// Whether a file's content is an icon's: a reserved word of 0, then type 1 (00 00 01 00). Type
// 0, which the reader also takes, is too common a start to tell an icon by.
bool SniffIcon(std::span<const uint8_t> file);

// Decodes the rows of the icon's largest image into `sink` (formats/row_sink.h): a bitmap, or a
// PNG as newer icons hold.
DecodedRows DecodeIconRows(std::span<const uint8_t> file, RowSink& sink,
                           const FormatSettings& settings);

}  // namespace velbrin
