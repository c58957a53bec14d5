/*
 * Assembles BMP, EMF and WMF files as little-endian bytes. Setters store a value and return the
 * builder for chaining, while the record methods append their bytes at once, so records keep the
 * order of the calls. Each build() then works out sizes, offsets and checksums from what is stored
 * and leaves the builder unchanged, so it can be called again. Where a size, offset or checksum
 * has an override, only that field changes and the bytes around it stay put, which lets a fixture
 * declare something other than it holds.
 */
#include "support/picture_builders.h"

#include <algorithm>

namespace velbrin::testing {

// Low byte first: 0x1234 is appended as 34 12.
void PutU16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// The low half goes first, so 0x11223344 becomes 44 33 22 11.
void PutU32(Bytes& out, uint32_t v) {
    PutU16(out, static_cast<uint16_t>(v));
    PutU16(out, static_cast<uint16_t>(v >> 16));
}

// Overwrites bytes that are already there and never grows the vector: at() throws
// std::out_of_range when the position lies past the end.
void SetU16(Bytes& out, size_t at, uint16_t v) {
    out.at(at) = static_cast<uint8_t>(v);
    out.at(at + 1) = static_cast<uint8_t>(v >> 8);
}

void SetU32(Bytes& out, size_t at, uint32_t v) {
    SetU16(out, at, static_cast<uint16_t>(v));
    SetU16(out, at + 2, static_cast<uint16_t>(v >> 16));
}

// Works on its own copy, so the caller's bytes stay whole. A length beyond the end pads with zeros
// instead of cutting.
Bytes Cut(Bytes bytes, size_t length) {
    bytes.resize(length);
    return bytes;
}

// ---- BMP ----

BmpBuilder& BmpBuilder::signature(uint8_t first, uint8_t second) {
    sig_[0] = first;
    sig_[1] = second;
    return *this;
}
BmpBuilder& BmpBuilder::headerSize(uint32_t size) {
    headerSize_ = size;
    return *this;
}
BmpBuilder& BmpBuilder::width(int32_t v) {
    width_ = v;
    return *this;
}
// A negative value is written as it is; for headers other than the core one, build() uses its
// magnitude as the number of rows.
BmpBuilder& BmpBuilder::height(int32_t v) {
    height_ = v;
    return *this;
}
BmpBuilder& BmpBuilder::planes(uint16_t v) {
    planes_ = v;
    return *this;
}
BmpBuilder& BmpBuilder::bitsPerPixel(uint16_t v) {
    bpp_ = v;
    return *this;
}
BmpBuilder& BmpBuilder::compression(uint32_t v) {
    compression_ = v;
    return *this;
}
BmpBuilder& BmpBuilder::imageSize(uint32_t v) {
    imageSize_ = v;
    return *this;
}
// Besides filling the header field, a value other than zero sets how many table entries are
// written, unless colourEntries() says otherwise.
BmpBuilder& BmpBuilder::coloursUsed(uint32_t v) {
    coloursUsed_ = v;
    return *this;
}
BmpBuilder& BmpBuilder::fileSizeField(uint32_t v) {
    fileSizeField_ = v;
    return *this;
}
BmpBuilder& BmpBuilder::pixelOffsetField(uint32_t v) {
    pixelOffsetField_ = v;
    return *this;
}
// Either value overrides the default, for any header size except the core header, which takes no
// masks.
BmpBuilder& BmpBuilder::masksAfterHeader(bool write) {
    masksAfterHeader_ = write;
    return *this;
}
BmpBuilder& BmpBuilder::colourEntries(uint32_t n) {
    colourEntries_ = n;
    return *this;
}
// An empty vector is not the same as leaving this unset: it writes no pixel bytes, where unset
// writes the pattern.
BmpBuilder& BmpBuilder::pixels(Bytes bytes) {
    pixels_ = std::move(bytes);
    return *this;
}

// Header, table and pixels are built apart because the file header, which comes first, needs their
// sizes. The defaults give 14 + 40 + 8 = 62 for the pixel offset and, with two rows of 4 bytes, a
// total of 70.
Bytes BmpBuilder::build() const {
    const bool core = headerSize_ == 12;
    const bool bitFields = compression_ == 3;
    Bytes header;
    PutU32(header, headerSize_);
    if (core) {
        PutU16(header, static_cast<uint16_t>(width_));
        PutU16(header, static_cast<uint16_t>(height_));
        PutU16(header, planes_);
        PutU16(header, bpp_);
    } else {
        PutU32(header, static_cast<uint32_t>(width_));
        PutU32(header, static_cast<uint32_t>(height_));
        PutU16(header, planes_);
        PutU16(header, bpp_);
        PutU32(header, compression_);
        PutU32(header, imageSize_);
        PutU32(header, 2835);  // 72 dpi
        PutU32(header, 2835);
        PutU32(header, coloursUsed_);
        PutU32(header, 0);
        // The masks sit right after the 40 standard bytes, so the header must have at least 40 +
        // 12 = 52 bytes to hold them.
        const bool masksInHeader = bitFields && headerSize_ >= 52;
        if (masksInHeader) {
            // Masks for 5-6-5 pixels: red in the top five bits, green in the middle six, blue in
            // the low five.
            PutU32(header, 0xF800);
            PutU32(header, 0x07E0);
            PutU32(header, 0x001F);
        }
        // A size past any real header is written as a field only: the file then ends early.
        if (header.size() < headerSize_ && headerSize_ <= 4096) header.resize(headerSize_, 0);
        // These masks are added to the header buffer, so the pixel offset counts them: 14 + 40 +
        // 12 = 66 when there is no colour table.
        if (masksAfterHeader_.value_or(bitFields && headerSize_ == 40)) {
            PutU32(header, 0xF800);
            PutU32(header, 0x07E0);
            PutU32(header, 0x001F);
        }
    }

    uint32_t entries = coloursUsed_;
    // Zero colours used means a full table at the palette depths, for example 16 entries at 4
    // bits. Other depths get none.
    if (entries == 0 && bpp_ <= 8 && (bpp_ == 1 || bpp_ == 4 || bpp_ == 8)) entries = 1u << bpp_;
    entries = colourEntries_.value_or(entries);
    Bytes table;
    for (uint32_t i = 0; i < entries; ++i) {
        table.push_back(static_cast<uint8_t>(i));        // blue
        table.push_back(static_cast<uint8_t>(i * 3));    // green
        table.push_back(static_cast<uint8_t>(255 - i));  // red
        // Core headers use three-byte entries; the others add a fourth, reserved byte.
        if (!core) table.push_back(0);
    }

    Bytes pixels;
    if (pixels_) {
        pixels = *pixels_;
    } else {
        // A core header stores 16-bit unsigned sizes, so the pixels are counted from the value as
        // stored. The 64-bit type also lets the lowest int32_t height be negated without overflow.
        const int64_t w = core ? static_cast<uint16_t>(width_) : width_;
        const int64_t h = core ? static_cast<uint16_t>(height_) : height_;
        // Rows are padded to 4 bytes: 5 pixels at 24 bits are 120 bits, so (120 + 31) / 32 * 4 =
        // 16 bytes. A width of zero or less gives no pixels.
        const uint64_t row = w > 0 ? (static_cast<uint64_t>(w) * bpp_ + 31) / 32 * 4 : 0;
        const uint64_t rows = static_cast<uint64_t>(h < 0 ? -h : h);
        // Dividing the limit avoids a product that could overflow. With 4-byte rows, up to 262144
        // rows are written; one more and the pixels are left out altogether.
        if (row != 0 && rows <= (1u << 20) / row) {
            for (uint64_t i = 0; i < row * rows; ++i) pixels.push_back(static_cast<uint8_t>(i * 7));
        }
    }

    // The 14 bytes are the file header: two signature bytes and three 32-bit values.
    const uint32_t offset = static_cast<uint32_t>(14 + header.size() + table.size());
    const uint32_t total = static_cast<uint32_t>(offset + pixels.size());
    Bytes out = {sig_[0], sig_[1]};
    PutU32(out, fileSizeField_.value_or(total));
    PutU32(out, 0);  // reserved words
    PutU32(out, pixelOffsetField_.value_or(offset));
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), table.begin(), table.end());
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

// ---- EMF ----

EmfBuilder& EmfBuilder::frame(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    frame_[0] = left;
    frame_[1] = top;
    frame_[2] = right;
    frame_[3] = bottom;
    return *this;
}
EmfBuilder& EmfBuilder::headerRecordSize(uint32_t size) {
    headerRecordSize_ = size;
    return *this;
}
EmfBuilder& EmfBuilder::signature(uint32_t v) {
    signature_ = v;
    return *this;
}
EmfBuilder& EmfBuilder::declaredSize(uint32_t n) {
    declaredSize_ = n;
    return *this;
}
EmfBuilder& EmfBuilder::withoutEof() {
    eof_ = false;
    return *this;
}
// A second call replaces these bytes, while record() adds to what is there.
EmfBuilder& EmfBuilder::trailing(Bytes bytes) {
    trailing_ = std::move(bytes);
    return *this;
}

// Padding comes before the size is worked out, so the field covers it: 5 parameter bytes become 8,
// and the size is 8 + 8 = 16 with the type and size fields.
EmfBuilder& EmfBuilder::record(uint32_t type, Bytes params, std::optional<uint32_t> size) {
    while (params.size() % 4 != 0) params.push_back(0);
    PutU32(records_, type);
    PutU32(records_, size.value_or(static_cast<uint32_t>(8 + params.size())));
    records_.insert(records_.end(), params.begin(), params.end());
    return *this;
}

Bytes EmfBuilder::build() const {
    Bytes body = records_;
    if (eof_) {
        PutU32(body, 14);  // EMR_EOF
        PutU32(body, 20);
        PutU32(body, 0);   // palette entries
        PutU32(body, 16);  // palette offset
        PutU32(body, 20);  // size again
    }
    // Must match the resize of the header below, or the declared total would be wrong. The total
    // field ends at byte 52, hence the minimum. By default the total is 108 + 20 = 128.
    const uint32_t headerBytes = std::max<uint32_t>(headerRecordSize_, 52);
    const uint32_t total = static_cast<uint32_t>(headerBytes + body.size());
    Bytes out;
    PutU32(out, 1);  // EMR_HEADER
    // Written as asked even below 52, so a size of 20 is declared while 52 bytes are present.
    PutU32(out, headerRecordSize_);
    for (int32_t v : frame_) PutU32(out, static_cast<uint32_t>(v / 10));  // bounds, in pixels
    for (int32_t v : frame_) PutU32(out, static_cast<uint32_t>(v));
    PutU32(out, signature_);
    PutU32(out, 0x10000);  // version
    PutU32(out, declaredSize_.value_or(total));
    PutU32(out, static_cast<uint32_t>(1 + eof_));  // records (only the ones it builds itself)
    PutU16(out, 1);                                // handles
    PutU16(out, 0);                                // reserved
    PutU32(out, 0);                                // description length
    PutU32(out, 0);                                // description offset
    PutU32(out, 0);                                // palette entries
    PutU32(out, 1920);                             // device size in pixels
    PutU32(out, 1080);
    PutU32(out, 508);  // device size in mm
    PutU32(out, 286);
    PutU32(out, 0);       // pixel format size
    PutU32(out, 0);       // pixel format offset
    PutU32(out, 0);       // OpenGL
    // These two values repeat 508 x 286 mm in micrometres and bring the fields to 108 bytes. A
    // header size of 88 drops everything from the pixel format on.
    PutU32(out, 508000);  // device size in micrometres
    PutU32(out, 286000);
    // A header record of another size is cut short or padded with zeros.
    out.resize(std::max<size_t>(headerRecordSize_, 52), 0);
    out.insert(out.end(), body.begin(), body.end());
    // Added after the total was computed, so the declared size does not count these bytes.
    out.insert(out.end(), trailing_.begin(), trailing_.end());
    return out;
}

// ---- WMF ----

WmfBuilder& WmfBuilder::withoutPlaceableHeader() {
    placeable_ = false;
    return *this;
}
WmfBuilder& WmfBuilder::key(uint32_t v) {
    key_ = v;
    return *this;
}
WmfBuilder& WmfBuilder::bounds(int16_t left, int16_t top, int16_t right, int16_t bottom) {
    bounds_[0] = left;
    bounds_[1] = top;
    bounds_[2] = right;
    bounds_[3] = bottom;
    return *this;
}
WmfBuilder& WmfBuilder::unitsPerInch(uint16_t v) {
    inch_ = v;
    return *this;
}
WmfBuilder& WmfBuilder::checksum(uint16_t v) {
    checksum_ = v;
    return *this;
}
WmfBuilder& WmfBuilder::metaType(uint16_t v) {
    metaType_ = v;
    return *this;
}
WmfBuilder& WmfBuilder::metaHeaderWords(uint16_t v) {
    metaHeaderWords_ = v;
    return *this;
}
WmfBuilder& WmfBuilder::metaVersion(uint16_t v) {
    metaVersion_ = v;
    return *this;
}
WmfBuilder& WmfBuilder::withoutEnd() {
    end_ = false;
    return *this;
}

// Sizes are in 16-bit words: two for the size, one for the function, then the parameters, so two
// parameters give 5. The maximum follows this real size and not the override.
WmfBuilder& WmfBuilder::record(uint16_t function, std::vector<uint16_t> params,
                               std::optional<uint32_t> words) {
    const uint32_t size = static_cast<uint32_t>(3 + params.size());
    PutU32(records_, words.value_or(size));
    PutU16(records_, function);
    for (uint16_t p : params) PutU16(records_, p);
    if (size > maxRecordWords_) maxRecordWords_ = size;
    return *this;
}

Bytes WmfBuilder::build() const {
    Bytes body = records_;
    if (end_) {
        // The end record is three words long, which is why maxRecordWords_ starts at 3.
        PutU32(body, 3);
        PutU16(body, 0);  // META_EOF
    }
    Bytes out;
    if (placeable_) {
        PutU32(out, key_);
        PutU16(out, 0);  // handle
        for (int16_t v : bounds_) PutU16(out, static_cast<uint16_t>(v));
        PutU16(out, inch_);
        PutU32(out, 0);  // reserved
        uint16_t sum = 0;
        // The checksum is the XOR of the ten words before it. It indexes out from 0, so it has to
        // run while only these 20 bytes are there. The default fields give 0x56E5.
        for (size_t i = 0; i < 20; i += 2) sum ^= static_cast<uint16_t>(out[i] | (out[i + 1] << 8));
        PutU16(out, checksum_.value_or(sum));
    }
    PutU16(out, metaType_);
    PutU16(out, metaHeaderWords_);
    PutU16(out, metaVersion_);
    // The size is in words and leaves out the placeable header: with no records added, (18 + 6) /
    // 2 = 12.
    PutU32(out, static_cast<uint32_t>((18 + body.size()) / 2));
    PutU16(out, 0);  // objects
    PutU32(out, maxRecordWords_);
    PutU16(out, 0);  // parameters (unused)
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace velbrin::testing
