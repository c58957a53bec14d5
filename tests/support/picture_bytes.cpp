/*
 * Each builder appends its fields to a `Writer` in file order, with sizes and offsets written in
 * place as constants or sums, so inserting or dropping a field means redoing those numbers by
 * hand. The placeable WMF is put together from two writers because its checksum is taken over the
 * finished header alone. `WithDeclaredSize` builds nothing: it overwrites four bytes in its own
 * copy of a JPEG.
 */
#include "picture_bytes.h"

#include <stdexcept>

namespace velbrin::testing {

namespace {

// Little-endian writing.
struct Writer {
    // Every method appends here and returns the writer, so a chain of calls reads in file order.
    // The wider writes are made of narrower ones, low half first: u32(0x464D4520) stores 20 45 4D
    // 46.
    std::vector<uint8_t> b;
    Writer& u8(uint32_t v) {
        b.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    // Nothing is range-checked: `u8` keeps the low eight bits, so a value too large for its field
    // loses its high bits. A width of -2 in a core header becomes FE FF.
    Writer& u16(uint32_t v) { return u8(v).u8(v >> 8); }
    Writer& u32(uint32_t v) { return u16(v).u16(v >> 16); }
    Writer& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    Writer& bytes(const std::vector<uint8_t>& more) {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
    Writer& fill(size_t n, uint8_t v) {
        b.insert(b.end(), n, v);
        return *this;
    }
};

}  // namespace

std::vector<uint8_t> BmpBytes(const BmpFields& f) {
    Writer w;
    w.u8('B').u8('M').u32(0).u16(0).u16(0).u32(0);  // file size and pixel offset: not read
    w.u32(f.headerSize);
    if (f.headerSize == 12) {
        w.u16(static_cast<uint32_t>(f.width)).u16(static_cast<uint32_t>(f.height));
        w.u16(f.planes).u16(f.bitsPerPixel);
    } else {
        w.i32(f.width).i32(f.height).u16(f.planes).u16(f.bitsPerPixel).u32(f.compression);
        w.u32(f.imageSize).i32(2835).i32(2835).u32(f.colorsUsed).u32(0);
        // Any size but 12 gets the full 40 bytes, even a declared size below 40; a larger one is
        // padded with zeros, and masks come after that padding.
        if (f.headerSize > 40) w.fill(f.headerSize - 40, 0);
        if (f.masks) w.u32(0xF800).u32(0x07E0).u32(0x001F);
    }
    uint32_t colors = f.colorsUsed;
    // A count of zero stands for the full table: 4 bits give 16 entries. Above 8 bits a zero count
    // means no table at all.
    if (colors == 0 && f.bitsPerPixel <= 8) colors = 1u << f.bitsPerPixel;
    if (colors > 256) colors = 256;  // a header may claim more; the file holds no more than this
    for (uint32_t i = 0; i < colors; ++i) {
        w.u8(i * 7).u8(i * 13).u8(i * 29);
        if (f.headerSize != 12) w.u8(0);
    }
    // Returns before any size arithmetic, so a header with huge dimensions can be built as long as
    // the pixels are supplied.
    if (f.pixels) return w.bytes(*f.pixels).b;
    // Rows are rounded up to 32 bits: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32 = 3 words,
    // 12 bytes.
    const uint64_t rowBytes = (static_cast<uint64_t>(f.width < 0 ? -f.width : f.width) * f.bitsPerPixel + 31) / 32 * 4;
    const uint64_t rows = static_cast<uint64_t>(f.height < 0 ? -static_cast<int64_t>(f.height) : f.height);
    if (rowBytes * rows > (uint64_t{1} << 26)) throw std::invalid_argument("BmpBytes: give the pixels");
    for (uint64_t i = 0; i < rowBytes * rows; ++i) w.u8(static_cast<uint8_t>(i * 37 + 11));
    return w.b;
}

std::vector<uint8_t> IconBytes() {
    Writer w;
    w.u16(0).u16(1).u16(1);                                    // reserved, type, count
    // The last two numbers must match what follows: 64 is the 40-byte header plus 16 colour and 8
    // mask bytes, and 22 is the 6-byte directory plus this 16-byte entry.
    w.u8(2).u8(2).u8(0).u8(0).u16(1).u16(32).u32(64).u32(22);  // one 2 x 2 image at 22
    // The height is 4 for a 2-row image because an icon's header counts the colour rows and the
    // mask rows together.
    w.u32(40).i32(2).i32(4).u16(1).u16(32).u32(0).u32(16).i32(0).i32(0).u32(0).u32(0);
    w.fill(16, 0x80);  // colour
    w.fill(8, 0);      // mask, rows padded to 4 bytes
    return w.b;
}

std::vector<uint8_t> PlaceableWmfBytes(int16_t right, int16_t bottom, uint16_t unitsPerInch) {
    Writer head;
    head.u32(0x9AC6CDD7).u16(0).u16(0).u16(0).u16(static_cast<uint16_t>(right));
    head.u16(static_cast<uint16_t>(bottom)).u16(unitsPerInch).u32(0);
    uint16_t sum = 0;
    // The checksum is the XOR of the ten 16-bit words before it, so it must be taken once those 20
    // bytes are complete.
    for (size_t i = 0; i < 20; i += 2) sum ^= static_cast<uint16_t>(head.b[i] | head.b[i + 1] << 8);
    head.u16(sum);
    // The Windows metafile: its 18-byte header, SetMapMode, a rectangle, the end record.
    Writer body;
    // WMF sizes count 16-bit words: 9 + 4 + 7 + 3 = 23 words, or 46 bytes, and the largest record
    // has 7.
    body.u16(1).u16(9).u16(0x300).u32(9 + 4 + 7 + 3).u16(0).u32(7).u16(0);
    body.u32(4).u16(0x0103).u16(8);
    // The rectangle's corners are stored in reverse order: bottom, right, top, left.
    body.u32(7).u16(0x041B).u16(static_cast<uint16_t>(bottom)).u16(static_cast<uint16_t>(right)).u16(0).u16(0);
    body.u32(3).u16(0);
    return head.bytes(body.b).b;
}

std::vector<uint8_t> EmfBytes(std::optional<uint32_t> declaredSize) {
    constexpr uint32_t kHeader = 108, kSetMapMode = 12, kEof = 20;
    Writer w;
    w.u32(1).u32(kHeader);                // EMR_HEADER
    w.i32(0).i32(0).i32(99).i32(49);      // bounds, pixels
    w.i32(0).i32(0).i32(2540).i32(1270);  // frame, 0.01 mm
    // The real total is 108 + 12 + 20 = 140 bytes, followed by the count of 3 records, the header
    // included.
    w.u32(0x464D4520).u32(0x10000).u32(declaredSize.value_or(kHeader + kSetMapMode + kEof)).u32(3);
    w.u16(1).u16(0).u32(0).u32(0).u32(0);
    w.i32(1920).i32(1080).i32(508).i32(286).u32(0).u32(0).u32(0).u32(508000).u32(286000);
    w.u32(17).u32(kSetMapMode).u32(1);              // EMR_SETMAPMODE
    w.u32(14).u32(kEof).u32(0).u32(16).u32(kEof);  // EMR_EOF
    return w.b;
}

std::vector<uint8_t> WithDeclaredSize(std::vector<uint8_t> jpeg, uint16_t width, uint16_t height) {
    // The bound keeps i + 8, the last byte patched, inside the data.
    for (size_t i = 0; i + 9 < jpeg.size(); ++i) {
        // The first frame header: FF C0 (baseline), C1 or C2 (progressive), then length and
        // precision; the height and the width follow, big-endian.
        if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xC0 && jpeg[i + 1] <= 0xC2) {
            jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<uint8_t>(height);
            jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<uint8_t>(width);
            return jpeg;
        }
    }
    throw std::invalid_argument("WithDeclaredSize: no frame header");
}

}  // namespace velbrin::testing
