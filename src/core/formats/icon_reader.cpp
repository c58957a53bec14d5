// The icon reader: the whole file is kept, and only its 6-byte header is examined. The icon
// images are decoded only for a picture of the file, the largest of them.

#include "formats/icon_reader.h"

#include <algorithm>

#include "base/errors.h"
#include "formats/bitmap_reader.h"
#include "formats/byte_reader.h"
#include "formats/format_reader.h"
#include "formats/picture.h"
#include "formats/png_reader.h"

namespace velbrin {

namespace {
constexpr size_t kIconHeaderSize = 6;
constexpr uint16_t kIconType = 1;
constexpr uint16_t kIconTypeOld = 0;  // some writers leave the type 0
}  // namespace

void TIcon::LoadFromVector(std::vector<uint8_t> file) {
    ByteReader in(file);
    ByteReader header(in.readExact(kIconHeaderSize));
    header.u16le();  // reserved: anything
    const uint16_t type = header.u16le();
    header.u16le();  // image count: anything, and so are the directory and the images
    // A cursor file (type 2) is not an icon.
    if (type != kIconType && type != kIconTypeOld) throw EInvalidGraphic(msg::kIconInvalid);
    bytes_ = std::move(file);
}

DecodedRows DecodeIconRows(std::span<const uint8_t> file, RowSink& sink,
                           const FormatSettings& settings) {
    constexpr size_t kEntrySize = 16;
    try {
        ByteReader in(file);
        ByteReader header(in.readExact(kIconHeaderSize));
        header.u16le();
        const uint16_t type = header.u16le();
        const uint16_t count = header.u16le();
        if (type != kIconType && type != kIconTypeOld) return {};
        // The largest image the directory names (a width or height of 0 stands for 256).
        std::span<const uint8_t> best;
        uint64_t bestArea = 0;
        for (uint16_t i = 0; i < count; ++i) {
            ByteReader entry(in.readExact(kEntrySize));
            const uint64_t width = entry.u8(), height = entry.u8();
            entry.skip(6);  // colours, reserved, planes, bits per pixel
            const uint32_t size = entry.u32le();
            const uint32_t offset = entry.u32le();
            if (offset >= file.size()) continue;
            const uint64_t area = (width == 0 ? 256 : width) * (height == 0 ? 256 : height);
            if (area <= bestArea) continue;
            bestArea = area;
            best = file.subspan(offset, std::min<uint64_t>(size, file.size() - offset));
        }
        if (best.empty()) return {};
        if (SniffPng(best)) return DecodePngRows(best, sink, settings);
        return DecodeIconBitmapRows(best, sink, settings);
    } catch (const EVelbrinError&) {
        return {};  // a directory cut short: no picture
    }
}

bool SniffIcon(std::span<const uint8_t> file) {
    static constexpr uint8_t kMagic[] = {0x00, 0x00, 0x01, 0x00};
    return StartsWith(file, kMagic);
}

}  // namespace velbrin
