// The bitmap reader. It reads a BMP file in the order of the format's own parts: file header,
// info header, bit-field masks, colour table, pixel bytes. Nothing here draws a bitmap, so no
// pixel store is built: the pixel bytes are checked where they lie in the file, and memory stays
// the same whatever width and height a header declares.

#include "formats/bitmap_reader.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <limits>

#include "base/errors.h"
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

}  // namespace

void TBitmap::LoadFromBytes(std::span<const uint8_t> file) {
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

bool SniffBitmap(std::span<const uint8_t> file) {
    ByteReader in(file);
    return in.remaining() >= 2 && in.u16le() == kBitmapSignature;
}

}  // namespace velbrin
