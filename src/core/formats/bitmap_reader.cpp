// The bitmap reader. It reads a BMP file in the order of the format's own parts: file header,
// info header, bit-field masks, colour table, pixel bytes. No pixel store is built: the pixel
// bytes are checked where they lie in the file, and memory stays the same whatever width and
// height a header declares. The row decoder of the file's picture converts one row at a time.

#include "formats/bitmap_reader.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "base/errors.h"
#include "base/text.h"
#include "formats/byte_reader.h"

namespace velbrin {

namespace {

constexpr uint16_t kBitmapSignature = 0x4D42;  // "BM"
constexpr size_t kFileHeaderSize = 14;
constexpr size_t kHeaderSizeField = 4;
constexpr uint32_t kCoreHeaderSize = 12;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr size_t kMaskBytes = 12;  // red, green and blue masks after a 40-byte header

constexpr uint32_t kCompressionNone = 0;
constexpr uint32_t kCompressionRle8 = 1;
constexpr uint32_t kCompressionRle4 = 2;
constexpr uint32_t kCompressionBitFields = 3;

constexpr uint64_t kMaxColours = 256;
// The largest pixel store a header may describe: what the header's own 32-bit image-size field
// can hold.
constexpr uint64_t kMaxImageBytes = std::numeric_limits<uint32_t>::max();

// Run-length codes that follow a 0 byte.
constexpr uint8_t kRleEndOfLine = 0;
constexpr uint8_t kRleEndOfBitmap = 1;
constexpr uint8_t kRleDelta = 2;

// What the info header (or the core header) says.
struct DibHeader {
    uint32_t size = 0;  // the info-header size S
    bool core = false;  // a 12-byte header with 16-bit fields and 3-byte colour entries
    int64_t width = 0;
    int64_t height = 0;  // negative for rows stored top-down
    uint16_t planes = 0;
    uint16_t bitsPerPixel = 0;
    uint32_t compression = kCompressionNone;
    uint32_t imageSize = 0;
    uint32_t coloursUsed = 0;
};

// The header sizes a bitmap may have: the 12-byte core header, or an info header of 40 bytes or
// more (later versions only add fields at the end). Any other size says nothing we can read.
bool IsBitmapHeaderSize(uint32_t size) {
    return size == kCoreHeaderSize || size >= kInfoHeaderSize;
}

// A count from a header, for readExact: one too large for size_t cannot be in the file either.
size_t ClampToSize(uint64_t n) {
    return static_cast<size_t>(std::min<uint64_t>(n, std::numeric_limits<size_t>::max()));
}

uint64_t AbsHeight(const DibHeader& h) {
    return static_cast<uint64_t>(h.height < 0 ? -h.height : h.height);
}

// Bytes per row: (width × bits per pixel + 31) ÷ 32 × 4. A width of 0 or below has no rows to
// speak of; such a header is refused when the bitmap is made.
uint64_t RowSize(const DibHeader& h) {
    if (h.width <= 0) return 0;
    return (static_cast<uint64_t>(h.width) * h.bitsPerPixel + 31) / 32 * 4;
}

// row size × |height|, or nothing when the product is past limit.
bool ImageBytesWithin(const DibHeader& h, uint64_t limit, uint64_t* bytes) {
    const uint64_t row = RowSize(h);
    const uint64_t rows = AbsHeight(h);
    if (row != 0 && rows > limit / row) return false;
    *bytes = row * rows;
    return true;
}

// Reads the info-header size and the header it announces. A file that ends inside either, or a
// size that is neither 12 nor at least 40, is not a bitmap: nothing after it is read.
DibHeader ReadDibHeader(ByteReader& in) {
    const auto sizeField = in.readUpTo(kHeaderSizeField);
    if (sizeField.size() < kHeaderSizeField) throw EInvalidGraphic(msg::kBitmapInvalid);
    DibHeader h;
    h.size = ByteReader::LoadU32le(sizeField);
    if (!IsBitmapHeaderSize(h.size)) throw EInvalidGraphic(msg::kBitmapInvalid);

    const auto body = in.readUpTo(h.size - kHeaderSizeField);
    if (body.size() < h.size - kHeaderSizeField) throw EInvalidGraphic(msg::kBitmapInvalid);
    ByteReader fields(body);
    if (h.size == kCoreHeaderSize) {
        h.core = true;
        h.width = fields.u16le();
        h.height = fields.u16le();
        h.planes = fields.u16le();
        h.bitsPerPixel = fields.u16le();
        return h;
    }
    h.width = fields.i32le();
    h.height = fields.i32le();
    h.planes = fields.u16le();
    h.bitsPerPixel = fields.u16le();
    h.compression = fields.u32le();
    h.imageSize = fields.u32le();
    fields.u32le();  // horizontal resolution
    fields.u32le();  // vertical resolution
    h.coloursUsed = fields.u32le();
    fields.u32le();  // colours important
    // Whatever further fields the size covers (masks, colour space) go to the bitmap unchanged.
    return h;
}

// The colour count: colours used, or when that is 0 the full table of a depth of 8 or fewer.
uint64_t ColoursInTable(const DibHeader& h) {
    if (h.coloursUsed != 0) return h.coloursUsed;
    switch (h.bitsPerPixel) {
        case 1:
            return 2;
        case 4:
            return 16;
        case 8:
            return 256;
        default:
            return 0;
    }
}

// Which headers the platform makes into a bitmap. The rules of a Windows-compatible layer:
// - a width above 0 and a height other than 0;
// - 1, 4, 8, 16, 24 or 32 bits per pixel (1, 4, 8 or 24 with a core header);
// - compression none at any of those depths, bit fields only at 16 and 32, RLE8 only at 8 and
//   RLE4 only at 4, nothing else (neither JPEG nor PNG data, nor any other code);
// - run-length bitmaps stored bottom-up only: a top-down bitmap cannot be compressed;
// - at most 256 colour-table entries;
// - row size × |height| within 4 GiB - 1, what a header's image-size field can describe.
bool CanMakeBitmap(const DibHeader& h, uint64_t colourCount) {
    if (h.width <= 0 || h.height == 0) return false;
    const uint16_t bpp = h.bitsPerPixel;
    const bool knownDepth =
        h.core ? (bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24)
               : (bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32);
    if (!knownDepth) return false;
    switch (h.compression) {
        case kCompressionNone:
            break;
        case kCompressionBitFields:
            if (bpp != 16 && bpp != 32) return false;
            break;
        case kCompressionRle8:
            if (bpp != 8 || h.height < 0) return false;
            break;
        case kCompressionRle4:
            if (bpp != 4 || h.height < 0) return false;
            break;
        default:
            return false;
    }
    if (colourCount > kMaxColours) return false;
    uint64_t imageBytes = 0;
    return ImageBytesWithin(h, kMaxImageBytes, &imageBytes);
}

// Whether run-length data decode into the image: walks the codes with a cursor, keeping only
// the position. The rules:
// - every run, encoded or absolute, lies within the row it starts in, and within the rows of
//   the image;
// - an end of line or a delta may move to the row just past the last one (where nothing more
//   may be written), never further, and a delta never past the right edge;
// - the data hold the end-of-bitmap code; data that stop before it, or inside a code or an
//   absolute run with its padding, do not decode. What follows that code is ignored.
// Rows not reached before the end-of-bitmap code are left blank, as the format allows.
bool RunLengthDataDecode(std::span<const uint8_t> data, uint32_t compression, uint64_t width,
                         uint64_t height) {
    assert(compression == kCompressionRle8 || compression == kCompressionRle4);
    ByteReader in(data);
    uint64_t x = 0;
    uint64_t y = 0;
    for (;;) {
        const auto code = in.readUpTo(2);
        if (code.size() < 2) return false;
        const uint8_t count = code[0];
        const uint8_t value = code[1];
        if (count != 0) {  // an encoded run of count pixels
            if (y >= height || count > width - x) return false;
            x += count;
            continue;
        }
        switch (value) {
            case kRleEndOfBitmap:
                return true;
            case kRleEndOfLine:
                if (y >= height) return false;
                x = 0;
                ++y;
                break;
            case kRleDelta: {
                const auto move = in.readUpTo(2);
                if (move.size() < 2) return false;
                if (move[0] > width - x || move[1] > height - y) return false;
                x += move[0];
                y += move[1];
                break;
            }
            default: {  // an absolute run of `value` pixels, padded to a 16-bit boundary
                const uint64_t pixels = value;
                const uint64_t bytes = compression == kCompressionRle8 ? pixels : (pixels + 1) / 2;
                const uint64_t padded = bytes + (bytes & 1);
                if (y >= height || pixels > width - x) return false;
                if (in.readUpTo(padded).size() < padded) return false;
                x += pixels;
                break;
            }
        }
    }
}

// ---- The rows, for a picture of the file ----

// A bit-field mask's shift and width, to take one colour out of a 16- or 32-bit pixel.
struct Channel {
    unsigned shift = 0;
    unsigned bits = 0;
    uint32_t mask = 0;
    uint8_t Of(uint32_t pixel) const {
        if (bits == 0) return 0;
        const uint32_t value = (pixel & mask) >> shift;
        return static_cast<uint8_t>(bits >= 8 ? value >> (bits - 8)
                                              : value * 255 / ((uint32_t{1} << bits) - 1));
    }
};

Channel ChannelOf(uint32_t mask) {
    Channel c;
    c.mask = mask;
    if (mask == 0) return c;
    while (((mask >> c.shift) & 1) == 0) ++c.shift;
    while (c.shift + c.bits < 32 && ((mask >> (c.shift + c.bits)) & 1) != 0) ++c.bits;
    return c;
}

// Hands the bitmap's rows to a sink as red, green and blue, in the order the file stores them.
class BitmapRows {
public:
    BitmapRows(const DibHeader& h, std::span<const uint8_t> colours, size_t entrySize,
               const std::array<uint32_t, 3>& masks, RowSink& sink)
        : h_(h),
          colours_(colours),
          entrySize_(entrySize),
          sink_(sink),
          width_(static_cast<uint64_t>(h.width)),
          height_(AbsHeight(h)),
          rgb_(static_cast<size_t>(width_) * 3) {
        for (size_t i = 0; i < 3; ++i) channels_[i] = ChannelOf(masks[i]);
    }

    uint64_t Height() const { return height_; }

    // The picture's row for the n-th row the file stores.
    uint32_t RowAt(uint64_t n) const {
        return static_cast<uint32_t>(h_.height < 0 ? n : height_ - 1 - n);
    }

    void Colour(size_t index, uint8_t* out) const {
        const size_t at = index * entrySize_;
        if (at + 3 > colours_.size()) {
            out[0] = out[1] = out[2] = 0;
            return;
        }
        out[0] = colours_[at + 2];
        out[1] = colours_[at + 1];
        out[2] = colours_[at];
    }

    // One stored row of pixel bytes, uncompressed.
    void PlainRow(uint64_t n, std::span<const uint8_t> bytes) {
        const unsigned bpp = h_.bitsPerPixel;
        for (uint64_t x = 0; x < width_; ++x) {
            uint8_t* out = rgb_.data() + 3 * x;
            if (bpp <= 8) {
                const uint64_t bit = x * bpp;
                Colour((bytes[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1), out);
            } else if (bpp == 24) {
                out[0] = bytes[3 * x + 2];
                out[1] = bytes[3 * x + 1];
                out[2] = bytes[3 * x];
            } else {
                const uint32_t pixel = bpp == 16 ? ByteReader::LoadU16le(bytes, 2 * x)
                                                 : ByteReader::LoadU32le(bytes, 4 * x);
                for (size_t c = 0; c < 3; ++c) out[c] = channels_[c].Of(pixel);
            }
        }
        sink_.Pixels(RowAt(n), 0, 1, 3, rgb_);
    }

    // One stored row of colour indices, from run-length data.
    void IndexRow(uint64_t n, std::span<const uint8_t> indices) {
        for (uint64_t x = 0; x < width_; ++x) Colour(indices[x], rgb_.data() + 3 * x);
        sink_.Pixels(RowAt(n), 0, 1, 3, rgb_);
    }

private:
    DibHeader h_;
    std::span<const uint8_t> colours_;
    size_t entrySize_;
    RowSink& sink_;
    uint64_t width_;
    uint64_t height_;
    std::array<Channel, 3> channels_{};
    std::vector<uint8_t> rgb_;
};

// Decodes run-length data row by row into `rows`, as RunLengthDataDecode walks them; the rows
// a delta or the end passes over are colour 0. Returns how many stored rows were whole before
// the data stopped decoding, or nothing when they decoded to the end-of-bitmap code.
std::optional<uint64_t> DecodeRunLengthRows(std::span<const uint8_t> data, uint32_t compression,
                                            uint64_t width, BitmapRows& rows) {
    const uint64_t height = rows.Height();
    ByteReader in(data);
    std::vector<uint8_t> line(static_cast<size_t>(width), 0);
    uint64_t x = 0, y = 0;
    const auto endRow = [&] {
        rows.IndexRow(y, line);
        std::fill(line.begin(), line.end(), 0);
        ++y;
    };
    const auto put = [&](uint8_t index) { line[static_cast<size_t>(x++)] = index; };
    for (;;) {
        const auto code = in.readUpTo(2);
        if (code.size() < 2) return y;
        const uint8_t count = code[0];
        const uint8_t value = code[1];
        if (count != 0) {
            if (y >= height || count > width - x) return y;
            for (unsigned i = 0; i < count; ++i) {
                put(compression == kCompressionRle8 ? value
                                                    : (i % 2 == 0 ? value >> 4 : value & 0x0F));
            }
            continue;
        }
        if (value == kRleEndOfBitmap) {
            while (y < height) endRow();
            return std::nullopt;
        }
        if (value == kRleEndOfLine) {
            if (y >= height) return y;
            endRow();
            x = 0;
            continue;
        }
        if (value == kRleDelta) {
            const auto move = in.readUpTo(2);
            if (move.size() < 2 || move[0] > width - x || move[1] > height - y) return y;
            for (unsigned i = 0; i < move[1]; ++i) endRow();
            x += move[0];
            continue;
        }
        const uint64_t pixels = value;
        const uint64_t bytes = compression == kCompressionRle8 ? pixels : (pixels + 1) / 2;
        if (y >= height || pixels > width - x) return y;
        const auto run = in.readUpTo(bytes + (bytes & 1));
        if (run.size() < bytes + (bytes & 1)) return y;
        for (uint64_t i = 0; i < pixels; ++i) {
            put(compression == kCompressionRle8
                    ? run[i]
                    : (i % 2 == 0 ? run[i / 2] >> 4 : run[i / 2] & 0x0F));
        }
    }
}

DecodedRows DecodeDibRows(ByteReader& in, RowSink& sink, const FormatSettings& settings,
                          bool inIcon) {
    DecodedRows decoded;
    // The fields after the first 40 bytes of the header, where a longer one keeps its masks.
    ByteReader header40(in.rest());
    header40.skip(kInfoHeaderSize);
    const DibHeader header = ReadDibHeader(in);
    const uint64_t colourCount = ColoursInTable(header);
    if (header.planes != 1 || !CanMakeBitmap(header, colourCount)) return decoded;
    // An icon's image holds its mask below the colours: half of the height it declares.
    DibHeader h = header;
    if (inIcon) h.height /= 2;
    if (h.height == 0 ||
        !RowDecodeFits(settings, static_cast<uint64_t>(h.width), AbsHeight(h), 4)) {
        return decoded;
    }
    std::array<uint32_t, 3> masks = {0x7C00, 0x03E0, 0x001F};
    if (h.bitsPerPixel == 32) masks = {0x00FF0000, 0x0000FF00, 0x000000FF};
    if (h.compression == kCompressionBitFields) {
        // After a 40-byte header, or in a longer one's own fields after its first 40 bytes.
        ByteReader fields(h.size == kInfoHeaderSize ? in.readExact(kMaskBytes)
                                                    : header40.readExact(kMaskBytes));
        for (auto& mask : masks) mask = fields.u32le();
    }
    const size_t entrySize = h.core ? 3 : 4;
    const auto colours = in.readExact(ClampToSize(colourCount * entrySize));
    if (!sink.Begin(static_cast<uint32_t>(h.width), static_cast<uint32_t>(AbsHeight(h)))) {
        return decoded;
    }
    decoded.began = true;
    decoded.bottomUp = h.height > 0;
    BitmapRows rows(h, colours, entrySize, masks, sink);
    const uint64_t height = AbsHeight(h);
    if (h.compression == kCompressionRle8 || h.compression == kCompressionRle4) {
        const std::optional<uint64_t> whole =
            DecodeRunLengthRows(in.rest(), h.compression, static_cast<uint64_t>(h.width), rows);
        if (whole) decoded.damage = IntactPart{*whole, height};
        return decoded;
    }
    const uint64_t rowSize = RowSize(h);
    uint64_t n = 0;
    for (; n < height && in.remaining() >= rowSize; ++n) {
        rows.PlainRow(n, in.readExact(static_cast<size_t>(rowSize)));
    }
    if (n < height) decoded.damage = IntactPart{n, height};
    return decoded;
}

}  // namespace

namespace {

// Takes the rows a pixel-data check decodes and keeps none of them.
class NoPixels : public RowSink {
public:
    bool Begin(uint32_t, uint32_t) noexcept override { return true; }
    void Pixels(uint32_t, uint32_t, uint32_t, int, std::span<const uint8_t>) noexcept override {}
    uint32_t WantedSide() const noexcept override { return 1; }
};

}  // namespace

void TBitmap::CheckPixelData(std::span<const uint8_t> file) const {
    if (file.empty()) throw EInvalidGraphic(msg::kBitmapInvalid, "BMP: the file is empty");
    NoPixels sink;
    const DecodedRows rows = DecodeBitmapRows(file, sink, settings_);
    if (!rows.damage) return;
    const IntactPart& part = *rows.damage;
    EInvalidGraphic error(msg::kBitmapInvalid, "BMP: the pixel data end before the last row (" +
                                                   GroupedDigits(part.intact) + " of " +
                                                   GroupedDigits(part.total) +
                                                   " rows in the file)");
    // A bottom-up bitmap keeps its bottom rows: the intact part, counted from the top, is
    // none of them.
    if (!rows.bottomUp) error.SetIntact(part);
    throw error;
}

void TBitmap::LoadFromBytes(std::span<const uint8_t> file) {
    if (checkPixelData_) CheckPixelData(file);
    // An empty file is an empty bitmap: nothing is examined.
    if (file.empty()) {
        *this = TBitmap();
        return;
    }
    ByteReader in(file);

    // The declared file size, the reserved words and the pixel-data offset are ignored: the
    // pixel data are taken to follow the colour table, wherever the offset points.
    ByteReader fileHeader(in.readExact(kFileHeaderSize));
    if (fileHeader.u16le() != kBitmapSignature) throw EInvalidGraphic(msg::kBitmapInvalid);

    const DibHeader header = ReadDibHeader(in);
    if (header.planes != 1) throw EInvalidGraphic(msg::kBitmapInvalid);

    // Only a 40-byte header is followed by the masks; a longer one holds them itself.
    if (header.size == kInfoHeaderSize && header.compression == kCompressionBitFields &&
        (header.bitsPerPixel == 16 || header.bitsPerPixel == 32)) {
        in.readExact(kMaskBytes);
    }

    const uint64_t colourCount = ColoursInTable(header);
    const uint64_t entrySize = header.core ? 3 : 4;
    in.readExact(ClampToSize(colourCount * entrySize));

    // Pixel data that stop early are taken as they are; bytes past the count are ignored.
    uint64_t pixelBytes = header.imageSize;
    if (pixelBytes == 0 && !ImageBytesWithin(header, in.remaining(), &pixelBytes)) {
        pixelBytes = in.remaining();
    }
    pixelBytes = std::min<uint64_t>(pixelBytes, in.remaining());
    const auto pixels = in.readExact(ClampToSize(pixelBytes));

    if (!CanMakeBitmap(header, colourCount)) throw EInvalidGraphic(msg::kBitmapInvalid);
    if ((header.compression == kCompressionRle8 || header.compression == kCompressionRle4) &&
        !RunLengthDataDecode(pixels, header.compression, static_cast<uint64_t>(header.width),
                             AbsHeight(header))) {
        throw EInvalidGraphic(msg::kBitmapInvalid);
    }

    // A header the bitmap was made from has a width and a height that fit an int.
    assert(header.width <= std::numeric_limits<int>::max());
    assert(AbsHeight(header) <= static_cast<uint64_t>(std::numeric_limits<int>::max()));
    width_ = static_cast<int>(header.width);
    height_ = static_cast<int>(AbsHeight(header));
    topDown_ = header.height < 0;
    bitsPerPixel_ = header.bitsPerPixel;
    compression_ = header.compression;
    colourCount_ = static_cast<int>(colourCount);
    pixelByteCount_ = pixelBytes;
}

DecodedRows DecodeBitmapRows(std::span<const uint8_t> file, RowSink& sink,
                             const FormatSettings& settings) {
    if (!SniffBitmap(file)) return {};
    try {
        ByteReader in(file);
        in.readExact(kFileHeaderSize);
        return DecodeDibRows(in, sink, settings, false);
    } catch (const EVelbrinError&) {
        return {};  // headers cut short: no picture
    }
}

DecodedRows DecodeIconBitmapRows(std::span<const uint8_t> dib, RowSink& sink,
                                 const FormatSettings& settings) {
    try {
        ByteReader in(dib);
        return DecodeDibRows(in, sink, settings, true);
    } catch (const EVelbrinError&) {
        return {};
    }
}

bool SniffBitmap(std::span<const uint8_t> file) {
    ByteReader in(file);
    return in.remaining() >= 2 && in.u16le() == kBitmapSignature;
}

}  // namespace velbrin
