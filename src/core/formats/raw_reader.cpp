// The camera RAW reader. The structure walk reads every byte through the checked cursor and
// raises our own exceptions; LibRaw is driven through its C interface, whose functions catch
// LibRaw's own exceptions and return codes, and calls back into our code only through the
// data-error and memory-error handlers below, which cannot throw. Its failures become our
// exceptions once its calls have returned, and its object is closed by a deleter on every path.

#include "formats/raw_reader.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/shared_library.h"
#include "formats/byte_reader.h"
#include "formats/decode_budget.h"

// The sanitizer builds: LeakSanitizer's interface, for the one leak of LibRaw's below.
#if defined(__SANITIZE_ADDRESS__)
#define VELBRIN_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELBRIN_LEAK_CHECKED 1
#endif
#endif
#if defined(VELBRIN_LEAK_CHECKED)
#include <sanitizer/lsan_interface.h>
#endif

// libgomp's functions for the number of threads of a parallel region, which LibRaw's decoders of
// CR3 and of Fujifilm's compressed files open; libgomp comes with libraw_r. Declared here as
// OpenMP declares them: the compilers that build the core need not bring omp.h.
extern "C" {
int omp_get_max_threads(void);
void omp_set_num_threads(int count);
}

namespace velbrin {

namespace {

constexpr const char* kFormat = "RAW";

// ---- The signatures

constexpr std::array<uint8_t, 4> kTiffLittle = {'I', 'I', 42, 0};
constexpr std::array<uint8_t, 4> kTiffBig = {'M', 'M', 0, 42};
constexpr std::array<uint8_t, 4> kOrfLittle = {'I', 'I', 'R', 'O'};
constexpr std::array<uint8_t, 4> kOrfLittleS = {'I', 'I', 'R', 'S'};
constexpr std::array<uint8_t, 4> kOrfBig = {'M', 'M', 'O', 'R'};
constexpr std::array<uint8_t, 4> kRw2 = {'I', 'I', 'U', 0};
constexpr std::array<uint8_t, 4> kCr2Mark = {'C', 'R', 2, 0};  // at offset 8 of a CR2
constexpr std::array<uint8_t, 16> kRafMagic = {'F', 'U', 'J', 'I', 'F', 'I', 'L', 'M',
                                               'C', 'C', 'D', '-', 'R', 'A', 'W', ' '};
constexpr std::array<uint8_t, 2> kJpegStart = {0xFF, 0xD8};
constexpr std::array<uint8_t, 8> kCr3Brand = {'f', 't', 'y', 'p', 'c', 'r', 'x', ' '};  // at 4

// ---- TIFF

constexpr uint16_t kTagSubfileType = 254;
constexpr uint16_t kTagImageWidth = 256;
constexpr uint16_t kTagImageLength = 257;
constexpr uint16_t kTagCompression = 259;
constexpr uint16_t kTagPhotometric = 262;
constexpr uint16_t kTagMake = 271;
constexpr uint16_t kTagModel = 272;
constexpr uint16_t kTagStripOffsets = 273;
constexpr uint16_t kTagRowsPerStrip = 278;
constexpr uint16_t kTagStripByteCounts = 279;
constexpr uint16_t kTagTileWidth = 322;
constexpr uint16_t kTagTileLength = 323;
constexpr uint16_t kTagTileOffsets = 324;
constexpr uint16_t kTagTileByteCounts = 325;
constexpr uint16_t kTagSubIfds = 330;
constexpr uint16_t kTagJpegOffset = 513;
constexpr uint16_t kTagJpegLength = 514;
constexpr uint16_t kTagExifIfd = 34665;
constexpr uint16_t kTagGpsIfd = 34853;
constexpr uint16_t kTagInteropIfd = 40965;
constexpr uint16_t kTagDngVersion = 50706;
// Panasonic's RW2 keeps its sensor data's offset and its full-size JPEG under tags of its own.
constexpr uint16_t kTagRw2RawOffset = 0x118;
constexpr uint16_t kTagRw2Jpeg = 0x2E;

constexpr uint16_t kPhotometricCfa = 32803;
constexpr uint16_t kPhotometricLinearRaw = 34892;
constexpr uint16_t kCompressionOldJpeg = 6;
constexpr uint16_t kCompressionJpeg = 7;
constexpr uint16_t kCompressionLossyDng = 34892;
// Compressions no ordinary TIFF uses: Nikon's NEF, Sony's ARW, Samsung's SRW and Pentax's PEF.
constexpr uint16_t kCameraCompressions[] = {34713, 32767, 32769, 32770, 32772, 32773, 65535};

constexpr size_t kEntrySize = 12;
// A file of more directories than this, or nested deeper, is not a camera's.
constexpr int kMaxIfds = 512;
constexpr int kMaxDepth = 6;

// The size of a value of each TIFF field type (1 BYTE to 13 IFD). A type TIFF does not define
// counts as bytes, as LibRaw reads it: the walk checks what LibRaw will read.
constexpr std::array<uint8_t, 14> kTypeSizes = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;
constexpr uint16_t kTypeIfd = 13;

// ---- LibRaw

// LibRaw's unpack holds the sensor data, 2 bytes a pixel for a colour-filter array and up to 8
// for a linear DNG, and a decoder's tables and rows: this much a pixel, with some room, and a
// base for the rest.
constexpr uint64_t kRawDecodeBytesPerPixel = 8;
constexpr uint64_t kRawDecodeBase = uint64_t{32} << 20;
constexpr int kTextLimit = 64;

[[noreturn]] void Fail(const std::string& what, std::optional<IntactPart> intact = std::nullopt) {
    ThrowInvalidPicture(kFormat, std::string(kFormat) + ": " + what, intact);
}

std::string Num(uint64_t n) { return std::to_string(n); }

// The bytes [offset, offset + length) of `file`, or nothing when they do not all lie inside it.
std::optional<std::span<const uint8_t>> Region(std::span<const uint8_t> file, uint64_t offset,
                                               uint64_t length) {
    ByteReader in(file);
    if (offset > in.remaining() || in.skip(offset) != offset || length > in.remaining()) {
        return std::nullopt;
    }
    return in.readExact(length);
}

std::string Span(uint64_t offset, uint64_t length) {
    return Num(length) + " bytes at offset " + Num(offset);
}

// A value from a file, kept for a person only as printable ASCII and never longer than a line.
std::string PrintableText(std::span<const uint8_t> bytes) {
    std::string text;
    for (const uint8_t byte : bytes) {
        if (byte == 0 || text.size() >= kTextLimit) break;
        text += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The byte order of a TIFF structure.
struct Order {
    bool big = false;
    uint16_t U16(ByteReader& in) const { return big ? in.u16be() : in.u16le(); }
    uint32_t U32(ByteReader& in) const { return big ? in.u32be() : in.u32le(); }
};

// The frame type of a JPEG stream (0xC0 to 0xCF), 0 when no frame header is found before the
// first scan or the data end.
int JpegFrameType(std::span<const uint8_t> jpeg) {
    ByteReader in(jpeg);
    if (in.remaining() < 2 || in.u16be() != 0xFFD8) return 0;
    while (in.remaining() >= 4) {
        const uint16_t marker = in.u16be();
        if ((marker & 0xFF00) != 0xFF00 || marker == 0xFFDA) return 0;
        if (marker >= 0xFFC0 && marker <= 0xFFCF && marker != 0xFFC4 && marker != 0xFFC8 &&
            marker != 0xFFCC) {
            return marker & 0xFF;
        }
        const uint16_t length = in.u16be();
        if (length < 2 || in.skip(length - 2u) != length - 2u) return 0;
    }
    return 0;
}

// Lossless JPEG (SOF3, SOF7, SOF11, SOF15) is how cameras compress sensor data: that is LibRaw's
// to read, not a preview.
bool IsLosslessFrame(int type) {
    return type == 0xC3 || type == 0xC7 || type == 0xCB || type == 0xCF;
}

// An embedded JPEG, and how a report names it.
struct Embedded {
    std::span<const uint8_t> bytes;
    std::string where;
};

// What one directory says, as far as the walk needs it.
struct Directory {
    std::string name;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rowsPerStrip = 0;
    uint32_t tileWidth = 0;
    uint32_t tileHeight = 0;
    uint32_t subfileType = 0;
    uint16_t compression = 0;
    uint16_t photometric = 0;
    std::vector<uint64_t> stripOffsets, stripCounts, tileOffsets, tileCounts;
    std::optional<uint64_t> jpegOffset, jpegLength;
    std::vector<uint64_t> children;  // SubIFDs, the EXIF, GPS and interoperability IFDs
    bool IsSensorData() const {
        return photometric == kPhotometricCfa || photometric == kPhotometricLinearRaw;
    }
};

// The walk of a TIFF structure (a TIFF-based RAW file, or the one inside a RAF's sensor region)
// whose offsets count from the start of `file`.
class TiffWalk {
public:
    TiffWalk(std::span<const uint8_t> file, Order order, std::string where)
        : file_(file), order_(order), where_(std::move(where)) {}

    // Every directory reachable from the one at `first`, every value and every piece of data
    // they point at; raises at the first that lies outside the file.
    void Walk(uint64_t first) { Chain(first, 0); }

    std::vector<Embedded> previews;
    std::vector<Embedded> lossyTiles;  // of a lossy DNG
    std::string make, model;
    bool dng = false;

private:
    void Chain(uint64_t offset, int depth) {
        if (depth > kMaxDepth)
            Fail(where_ + "directories nested more than " + Num(kMaxDepth) + " deep");
        while (offset != 0) {
            if (!visited_.insert(offset).second) return;  // a loop, or a directory shared
            if (++count_ > kMaxIfds) Fail(where_ + "more than " + Num(kMaxIfds) + " directories");
            Directory dir;
            dir.name = where_ + "IFD " + Num(count_ - 1) + " (at offset " + Num(offset) + ")";
            offset = Read(offset, dir);
            Check(dir);
            for (const uint64_t child : dir.children) Chain(child, depth + 1);
        }
    }

    // Reads the directory at `offset` into `dir`; returns the next directory's offset (0: none).
    uint64_t Read(uint64_t offset, Directory& dir) {
        const auto head = Region(file_, offset, 2);
        if (!head) Fail(dir.name + " lies past the end of the file");
        ByteReader countIn(*head);
        const uint16_t entries = order_.U16(countIn);
        const auto table = Region(file_, offset + 2, uint64_t{entries} * kEntrySize + 4);
        if (!table) Fail(dir.name + " ends past the end of the file");
        ByteReader in(*table);
        for (uint16_t i = 0; i < entries; ++i) Entry(ByteReader(in.readExact(kEntrySize)), dir);
        return order_.U32(in);
    }

    void Entry(ByteReader entry, Directory& dir) {
        const uint16_t tag = order_.U16(entry);
        const uint16_t type = order_.U16(entry);
        const uint32_t count = order_.U32(entry);
        const std::span<const uint8_t> field = entry.readExact(4);
        const uint64_t unit = type < kTypeSizes.size() ? kTypeSizes[type] : 1;
        const uint64_t size = unit * count;
        std::span<const uint8_t> value = field.first(size <= 4 ? size : 0);
        if (size > 4) {
            ByteReader at(field);
            const uint32_t offset = order_.U32(at);
            const auto out = Region(file_, offset, size);
            if (!out) {
                Fail(dir.name + ": the value of tag " + Num(tag) + " (" + Span(offset, size) +
                     ") lies past the end of the file");
            }
            value = *out;
        }
        const bool integers = type == kTypeShort || type == kTypeLong || type == kTypeIfd;
        // A single value as LibRaw reads it, whatever the type says: a SHORT's two bytes, else
        // four, from the field itself when the value fits there, else from where it points.
        const auto first = [&]() -> uint64_t {
            ByteReader in(size <= 4 ? field : value);
            if (type == kTypeShort) return order_.U16(in);
            return in.remaining() >= 4 ? order_.U32(in) : 0;
        };
        switch (tag) {
            case kTagSubfileType:
                dir.subfileType = static_cast<uint32_t>(first());
                break;
            case kTagImageWidth:
                dir.width = static_cast<uint32_t>(first());
                break;
            case kTagImageLength:
                dir.height = static_cast<uint32_t>(first());
                break;
            case kTagCompression:
                dir.compression = static_cast<uint16_t>(first());
                break;
            case kTagPhotometric:
                dir.photometric = static_cast<uint16_t>(first());
                break;
            case kTagRowsPerStrip:
                dir.rowsPerStrip = static_cast<uint32_t>(first());
                break;
            case kTagTileWidth:
                dir.tileWidth = static_cast<uint32_t>(first());
                break;
            case kTagTileLength:
                dir.tileHeight = static_cast<uint32_t>(first());
                break;
            case kTagStripOffsets:
                dir.stripOffsets = Integers(type, value, count);
                break;
            case kTagStripByteCounts:
                dir.stripCounts = Integers(type, value, count);
                break;
            case kTagTileOffsets:
                dir.tileOffsets = Integers(type, value, count);
                break;
            case kTagTileByteCounts:
                dir.tileCounts = Integers(type, value, count);
                break;
            case kTagJpegOffset:
                dir.jpegOffset = first();
                break;
            case kTagJpegLength:
                dir.jpegLength = first();
                break;
            case kTagSubIfds:
            case kTagExifIfd:
            case kTagGpsIfd:
            case kTagInteropIfd:
                if (integers) {
                    for (const uint64_t child : Integers(type, value, count)) {
                        if (child != 0) dir.children.push_back(child);
                    }
                }
                break;
            case kTagDngVersion:
                dng = true;
                break;
            case kTagMake:
                if (make.empty()) make = PrintableText(value);
                break;
            case kTagModel:
                if (model.empty()) model = PrintableText(value);
                break;
            case kTagRw2RawOffset:
                if (first() > file_.size()) {
                    Fail(dir.name + ": the sensor data's offset " + Num(first()) +
                         " lies past the end of the file");
                }
                break;
            case kTagRw2Jpeg:
                if (size > 0 && type == 7) previews.push_back({value, dir.name + "'s JPEG"});
                break;
            default:
                break;
        }
    }

    // The SHORT, LONG or IFD values of a field (at most `count`); none for another type.
    std::vector<uint64_t> Integers(uint16_t type, std::span<const uint8_t> value,
                                   uint64_t count) const {
        std::vector<uint64_t> values;
        if (type != kTypeShort && type != kTypeLong && type != kTypeIfd) return values;
        ByteReader in(value);
        const uint64_t unit = type == kTypeShort ? 2 : 4;
        const uint64_t n = std::min<uint64_t>(count, in.remaining() / unit);
        values.reserve(n);
        for (uint64_t i = 0; i < n; ++i)
            values.push_back(unit == 2 ? order_.U16(in) : order_.U32(in));
        return values;
    }

    // The directory's strips, tiles and JPEG preview lie inside the file.
    void Check(const Directory& dir) {
        CheckPieces(dir, dir.stripOffsets, dir.stripCounts, "strip");
        CheckPieces(dir, dir.tileOffsets, dir.tileCounts, "tile");
        if (dir.jpegOffset && dir.jpegLength && *dir.jpegLength > 0) {
            const auto jpeg = Region(file_, *dir.jpegOffset, *dir.jpegLength);
            if (!jpeg) {
                Fail(dir.name + ": its JPEG preview (" + Span(*dir.jpegOffset, *dir.jpegLength) +
                     ") lies past the end of the file");
            }
            previews.push_back({*jpeg, dir.name + "'s JPEG preview"});
        }
        // A picture in one JPEG strip is a preview. Canon tags its uncompressed RGB thumbnail
        // as JPEG too: only a strip that begins like a JPEG is taken for one.
        const bool jpegPieces =
            dir.compression == kCompressionOldJpeg || dir.compression == kCompressionJpeg;
        if (jpegPieces && !dir.IsSensorData() && dir.stripOffsets.size() == 1 &&
            dir.stripCounts.size() == 1) {
            const std::span<const uint8_t> strip =
                *Region(file_, dir.stripOffsets[0], dir.stripCounts[0]);
            if (StartsWith(strip, kJpegStart))
                previews.push_back({strip, dir.name + "'s JPEG picture"});
        }
        if (jpegPieces) CheckLosslessEnds(dir);
        if (dir.compression == kCompressionLossyDng) {
            const bool tiled = !dir.tileOffsets.empty();
            const auto& offsets = tiled ? dir.tileOffsets : dir.stripOffsets;
            const auto& counts = tiled ? dir.tileCounts : dir.stripCounts;
            for (size_t i = 0; i < std::min(offsets.size(), counts.size()); ++i) {
                lossyTiles.push_back({*Region(file_, offsets[i], counts[i]),
                                      dir.name + "'s " + (tiled ? "tile " : "strip ") + Num(i)});
            }
        }
    }

    // A lossless-JPEG strip or tile of sensor data ends with its EOI marker, padded at most with
    // zeros: LibRaw reads a zeroed tail as valid data (zero bits make a short code) and never
    // looks for the marker.
    void CheckLosslessEnds(const Directory& dir) const {
        const bool tiled = !dir.tileOffsets.empty();
        const auto& offsets = tiled ? dir.tileOffsets : dir.stripOffsets;
        const auto& counts = tiled ? dir.tileCounts : dir.stripCounts;
        for (size_t i = 0; i < std::min(offsets.size(), counts.size()); ++i) {
            std::span<const uint8_t> piece = *Region(file_, offsets[i], counts[i]);
            if (!IsLosslessFrame(JpegFrameType(piece))) continue;
            while (!piece.empty() && piece.back() == 0) piece = piece.first(piece.size() - 1);
            if (piece.size() >= 2 && ByteReader::LoadU16be(piece.last(2)) == 0xFFD9) continue;
            Fail(dir.name + ": the lossless JPEG of " + (tiled ? "tile " : "strip ") + Num(i) +
                     " of " + Num(offsets.size()) + " does not end with its EOI marker",
                 IntactAbove(dir, i));
        }
    }

    void CheckPieces(const Directory& dir, const std::vector<uint64_t>& offsets,
                     const std::vector<uint64_t>& counts, const char* piece) const {
        for (size_t i = 0; i < offsets.size(); ++i) {
            // A piece without its byte count has at least its start inside the file.
            const uint64_t length = i < counts.size() ? counts[i] : 0;
            if (Region(file_, offsets[i], length)) continue;
            Fail(dir.name + ": " + piece + " " + Num(i) + " of " + Num(offsets.size()) + " (" +
                     Span(offsets[i], length) + ") lies past the end of the file",
                 IntactAbove(dir, i));
        }
    }

    // The rows of the sensor data above piece `index`, where the directory says them.
    static std::optional<IntactPart> IntactAbove(const Directory& dir, size_t index) {
        if (!dir.IsSensorData() || dir.height == 0) return std::nullopt;
        uint64_t rows = 0;
        if (!dir.tileOffsets.empty()) {
            if (dir.tileWidth == 0 || dir.tileHeight == 0 || dir.width == 0) return std::nullopt;
            const uint64_t across = (uint64_t{dir.width} + dir.tileWidth - 1) / dir.tileWidth;
            rows = index / across * dir.tileHeight;
        } else {
            if (dir.rowsPerStrip == 0 || dir.stripOffsets.size() < 2) return std::nullopt;
            rows = uint64_t{index} * dir.rowsPerStrip;
        }
        return IntactPart{std::min<uint64_t>(rows, dir.height), dir.height};
    }

    std::span<const uint8_t> file_;
    Order order_;
    std::string where_;
    std::set<uint64_t> visited_;
    int count_ = 0;
};

// Where the first directory of a TIFF-like header is, and its byte order; nothing when `file`
// begins with none of the TIFF, ORF and RW2 signatures.
struct TiffStart {
    Order order;
    uint64_t firstIfd = 0;
};
std::optional<TiffStart> TiffHeader(std::span<const uint8_t> file) {
    const bool little = StartsWith(file, kTiffLittle) || StartsWith(file, kOrfLittle) ||
                        StartsWith(file, kOrfLittleS) || StartsWith(file, kRw2);
    const bool big = StartsWith(file, kTiffBig) || StartsWith(file, kOrfBig);
    if (!little && !big) return std::nullopt;
    ByteReader in(file);
    in.skip(4);
    if (in.remaining() < 4) return std::nullopt;
    TiffStart start;
    start.order.big = big;
    start.firstIfd = start.order.U32(in);
    return start;
}

// The camera-data hints of the directory at `offset`, for the sniffer: never raises, reads
// nothing outside `file`, and looks one level into SubIFDs.
bool DirectorySaysRaw(std::span<const uint8_t> file, Order order, uint64_t offset, int depth) {
    const auto head = Region(file, offset, 2);
    if (!head) return false;
    ByteReader countIn(*head);
    const uint16_t entries = order.U16(countIn);
    const auto table = Region(file, offset + 2, uint64_t{entries} * kEntrySize);
    if (!table) return false;
    ByteReader in(*table);
    for (uint16_t i = 0; i < entries; ++i) {
        ByteReader entry(in.readExact(kEntrySize));
        const uint16_t tag = order.U16(entry);
        const uint16_t type = order.U16(entry);
        const uint32_t count = order.U32(entry);
        ByteReader field(entry.readExact(4));
        const uint32_t value = type == kTypeShort ? order.U16(field) : order.U32(field);
        if (tag == kTagDngVersion) return true;
        if (tag == kTagPhotometric && type == kTypeShort &&
            (value == kPhotometricCfa || value == kPhotometricLinearRaw)) {
            return true;
        }
        if (tag == kTagCompression && type == kTypeShort &&
            std::ranges::find(kCameraCompressions, value) != std::end(kCameraCompressions)) {
            return true;
        }
        if (tag == kTagSubIfds && depth == 0 && count == 1 &&
            (type == kTypeLong || type == kTypeIfd) && DirectorySaysRaw(file, order, value, 1)) {
            return true;
        }
        if (tag == kTagSubIfds && depth == 0 && count > 1 &&
            (type == kTypeLong || type == kTypeIfd)) {
            const auto list = Region(file, value, uint64_t{count} * 4);
            if (!list) continue;
            ByteReader subs(*list);
            for (uint32_t k = 0; k < count && k < 8; ++k) {
                if (DirectorySaysRaw(file, order, order.U32(subs), 1)) return true;
            }
        }
    }
    return false;
}

// ---- RAF and CR3

// A RAF's header: after the signature, format and camera, three regions (offset and length, big
// endian) at 0x54: the JPEG preview, the metadata, the sensor data.
constexpr size_t kRafRegions = 0x54;

void WalkRaf(std::span<const uint8_t> file, std::vector<Embedded>& previews) {
    ByteReader in(file);
    if (in.skip(kRafRegions) != kRafRegions || in.remaining() < 24) {
        Fail("the RAF header ends at byte " + Num(file.size()) + " of 108");
    }
    constexpr const char* kNames[] = {"the JPEG preview", "the metadata", "the sensor data"};
    for (const char* name : kNames) {
        const uint32_t offset = in.u32be();
        const uint32_t length = in.u32be();
        const auto region = Region(file, offset, length);
        if (!region)
            Fail(std::string(name) + " (" + Span(offset, length) +
                 ") lies past the end of the file");
        if (name == kNames[0] && length > 0)
            previews.push_back({*region, "the RAF's JPEG preview"});
        // Newer cameras keep their sensor data as a TIFF structure of its own.
        if (name == kNames[2]) {
            if (const auto start = TiffHeader(*region)) {
                TiffWalk walk(*region, start->order, "the sensor data's ");
                walk.Walk(start->firstIfd);
            }
        }
    }
}

// One track of a CR3's movie box: its sample sizes and chunk offsets.
struct Track {
    uint32_t fixedSize = 0;
    std::vector<uint64_t> sizes;
    std::vector<uint64_t> offsets;
};

class Cr3Walk {
public:
    explicit Cr3Walk(std::span<const uint8_t> file) : file_(file) {}

    void Walk() { Boxes(file_, 0, 0); }

private:
    void Boxes(std::span<const uint8_t> within, uint64_t base, int depth) {
        ByteReader in(within);
        while (in.remaining() > 0) {
            const uint64_t at = base + in.position();
            if (in.remaining() < 8) Fail("a box header at offset " + Num(at) + " is cut short");
            uint64_t size = in.u32be();
            const std::string type = PrintableText(in.readExact(4));
            uint64_t header = 8;
            if (size == 1) {
                if (in.remaining() < 8)
                    Fail("the '" + type + "' box at offset " + Num(at) + " is cut short");
                size = in.u64be();
                header = 16;
            } else if (size == 0) {
                size = header + in.remaining();
            }
            if (size < header || size - header > in.remaining()) {
                Fail("the '" + type + "' box (" + Span(at, size) + ") runs past the end of " +
                     (depth == 0 ? "the file" : "its parent box"));
            }
            const uint64_t bodyAt = base + in.position();
            const std::span<const uint8_t> body = in.readExact(size - header);
            if (type == "moov" || type == "mdia" || type == "minf" || type == "stbl") {
                Boxes(body, bodyAt, depth + 1);
            } else if (type == "trak") {
                tracks_.emplace_back();
                Boxes(body, bodyAt, depth + 1);
                CheckTrack(tracks_.back(), tracks_.size());
            } else if (type == "stsz" && !tracks_.empty()) {
                SampleSizes(body, tracks_.back(), tracks_.size());
            } else if ((type == "co64" || type == "stco") && !tracks_.empty()) {
                ChunkOffsets(body, type == "co64", tracks_.back(), tracks_.size());
            }
        }
    }

    static void SampleSizes(std::span<const uint8_t> body, Track& track, size_t number) {
        ByteReader in(body);
        if (in.remaining() < 12) Fail("track " + Num(number) + "'s sample sizes are cut short");
        in.skip(4);  // version and flags
        track.fixedSize = in.u32be();
        const uint32_t count = in.u32be();
        if (track.fixedSize != 0) return;
        if (count > in.remaining() / 4)
            Fail("track " + Num(number) + "'s sample sizes are cut short");
        for (uint32_t i = 0; i < count; ++i) track.sizes.push_back(in.u32be());
    }

    static void ChunkOffsets(std::span<const uint8_t> body, bool wide, Track& track,
                             size_t number) {
        ByteReader in(body);
        if (in.remaining() < 8) Fail("track " + Num(number) + "'s chunk offsets are cut short");
        in.skip(4);
        const uint32_t count = in.u32be();
        if (count > in.remaining() / (wide ? 8 : 4)) {
            Fail("track " + Num(number) + "'s chunk offsets are cut short");
        }
        for (uint32_t i = 0; i < count; ++i)
            track.offsets.push_back(wide ? in.u64be() : in.u32be());
    }

    // Canon writes one sample a chunk: each chunk's bytes lie inside the file.
    void CheckTrack(const Track& track, size_t number) const {
        const bool paired = track.fixedSize != 0 || track.sizes.size() == track.offsets.size();
        for (size_t i = 0; i < track.offsets.size(); ++i) {
            const uint64_t length = !paired                ? 0
                                    : track.fixedSize != 0 ? track.fixedSize
                                                           : track.sizes[i];
            if (Region(file_, track.offsets[i], length)) continue;
            Fail("track " + Num(number) + "'s chunk " + Num(i + 1) + " (" +
                 Span(track.offsets[i], length) + ") lies past the end of the file");
        }
    }

    std::span<const uint8_t> file_;
    std::vector<Track> tracks_;
};

// ---- The JPEG tests of what a RAW file embeds

// Whether `preview` is a preview (true), tested, or lossless sensor data (false), LibRaw's.
bool TestPreview(const Embedded& preview, EmbeddedJpegTest test, bool strict, uint64_t limit) {
    const int frame = JpegFrameType(preview.bytes);
    if (frame == 0 && !StartsWith(preview.bytes, kJpegStart))
        Fail(preview.where + " is not a JPEG");
    if (IsLosslessFrame(frame)) return false;
    if (const auto wrong = test(preview.bytes, EmbeddedJpeg::kPreview, strict, limit)) {
        Fail(preview.where + (wrong->front() == ':' ? "" : " ") + *wrong);
    }
    return true;
}

// ---- LibRaw's wall

// libraw_r's functions this reader calls, from the library opened when the first RAW file is
// read (shared_library.h): it brings libgomp and lcms2 with it, which would cost every start of
// every program that links the core. libgomp's two come through the same library.
#define VELBRIN_LIBRAW_FUNCTIONS(X) \
    X(libraw_init)                  \
    X(libraw_close)                 \
    X(libraw_open_buffer)           \
    X(libraw_unpack)                \
    X(libraw_strerror)              \
    X(libraw_set_dataerror_handler) \
    X(libraw_set_memerror_handler)  \
    X(libraw_COLOR)                 \
    X(omp_get_max_threads)          \
    X(omp_set_num_threads)
VELBRIN_LOADED_FUNCTIONS(LibRawFunctions, LibRawLib, VELBRIN_LIBRAW_SONAME,
                         VELBRIN_LIBRAW_FUNCTIONS)
#undef VELBRIN_LIBRAW_FUNCTIONS

struct Closer {
    void operator()(libraw_data_t* data) const { LibRawLib().libraw_close(data); }
};
using LibRawHandle = std::unique_ptr<libraw_data_t, Closer>;

// What LibRaw's callbacks saw. They are called from LibRaw's frames: nothing here throws.
struct Reports {
    int dataErrors = 0;
    int firstOffset = 0;
    bool outOfMemory = false;
};

void OnDataError(void* data, const char* /*file*/, const int offset) noexcept {
    auto* reports = static_cast<Reports*>(data);
    if (reports->dataErrors++ == 0) reports->firstOffset = offset;
}

void OnMemoryError(void* data, const char* /*file*/, const char* /*where*/) noexcept {
    static_cast<Reports*>(data)->outOfMemory = true;
}

// The data errors LibRaw counted: its callback is called for the first one only. error_count()
// is an inline member of the LibRaw object behind the C interface's data (the sanitizer builds
// compile this file without the dynamic-type check, which would need LibRaw linked).
int ErrorCount(libraw_data_t* data) {
    return static_cast<LibRaw*>(data->parent_class)->error_count();
}

// LibRaw's OpenMP decoders, held to the calling thread: the thread's own OpenMP setting, set to
// one for the unpack and given back after it (OpenMP keeps it per thread).
class OneThread {
public:
    OneThread() : was_(LibRawLib().omp_get_max_threads()) { LibRawLib().omp_set_num_threads(1); }
    ~OneThread() { LibRawLib().omp_set_num_threads(was_); }
    OneThread(const OneThread&) = delete;
    OneThread& operator=(const OneThread&) = delete;

private:
    int was_;
};

// How a report names the camera: the directory's make and model, else LibRaw's.
// LibRaw 0.20's lossy-DNG loader leaves libjpeg's decompressor behind (a few KB) when a tile
// fails part-way: it throws past jpeg_destroy_decompress. The reader decodes every such tile
// first, which turns most of those files away, but LibRaw may read other tiles than the
// directory names. The sanitizer builds let this thread's allocations during the unpack go
// unreported, so that the fuzzers report the leaks that are ours.
class LibRawLeaksIgnored {
public:
#if defined(VELBRIN_LEAK_CHECKED)
    LibRawLeaksIgnored() { __lsan_disable(); }
    ~LibRawLeaksIgnored() { __lsan_enable(); }
#else
    LibRawLeaksIgnored() = default;
#endif
    LibRawLeaksIgnored(const LibRawLeaksIgnored&) = delete;
    LibRawLeaksIgnored& operator=(const LibRawLeaksIgnored&) = delete;
};

std::string Camera(const TiffWalk* walk, const libraw_data_t* data) {
    const auto bytes = [](const char* text, size_t size) {
        return std::span(reinterpret_cast<const uint8_t*>(text), size);
    };
    std::string make = walk != nullptr ? walk->make : "";
    std::string model = walk != nullptr ? walk->model : "";
    if (make.empty()) make = PrintableText(bytes(data->idata.make, sizeof data->idata.make));
    if (model.empty()) model = PrintableText(bytes(data->idata.model, sizeof data->idata.model));
    if (model.empty()) model = make;
    if (!make.empty() && model.rfind(make, 0) != 0) model = make + " " + model;
    return model.empty() ? "an unnamed camera" : model;
}

}  // namespace

uint64_t RawDecodeBytes(uint64_t pixels) {
    return kRawDecodeBase + pixels * kRawDecodeBytesPerPixel;
}

std::unique_ptr<TGraphic> CreateRawReader(const FormatSettings& settings,
                                          EmbeddedJpegTest jpegTest) {
    return std::make_unique<TRawImage>(settings, jpegTest);
}

bool SniffRaw(std::span<const uint8_t> file) {
    ByteReader in(file);
    in.skip(4);
    const std::span<const uint8_t> after4 = in.rest();
    in.skip(4);
    if (StartsWith(file, kRafMagic) || StartsWith(after4, kCr3Brand)) return true;
    if (StartsWith(file, kOrfLittle) || StartsWith(file, kOrfLittleS) ||
        StartsWith(file, kOrfBig) || StartsWith(file, kRw2)) {
        return true;
    }
    if (StartsWith(file, kTiffLittle) && StartsWith(in.rest(), kCr2Mark)) return true;
    const auto start = TiffHeader(file);
    return start && DirectorySaysRaw(file, start->order, start->firstIfd, 0);
}

// ---- The rows, for a picture of the file

namespace {

// A picture of the sensor data as LibRaw unpacked it: each block of 2 x 2 sensor pixels (3 x 3
// for Fujifilm's X-Trans pattern) one pixel, its colours the block's filters' averages, black
// and white levels and the camera's white balance applied, then a gamma of 2.2. No colour matrix
// and no demosaicing: it shows what the file holds, not how the camera's software would render
// it.
class SensorPicture {
public:
    explicit SensorPicture(const libraw_data_t& raw) : raw_(raw) {
        const float* mul = raw.color.cam_mul[1] > 0 ? raw.color.cam_mul : raw.color.pre_mul;
        for (int c = 0; c < 3; ++c) balance_[c] = mul[1] > 0 && mul[c] > 0 ? mul[c] / mul[1] : 1;
        const double range = static_cast<double>(raw.color.maximum) - raw.color.black;
        for (size_t i = 0; i < gamma_.size(); ++i) {
            gamma_[i] = static_cast<uint8_t>(
                std::lround(255 * std::pow(static_cast<double>(i) / (gamma_.size() - 1), 1 / 2.2)));
        }
        scale_ = range > 0 ? (gamma_.size() - 1) / range : 0;
    }

    uint8_t Level(unsigned value, int colour) const {
        const double v = (static_cast<double>(value) - raw_.color.black) * scale_ *
                         balance_[colour == 3 ? 1 : colour];
        const auto index = static_cast<size_t>(std::clamp(v, 0.0, gamma_.size() - 1.0));
        return gamma_[index];
    }

    bool Usable() const { return scale_ > 0; }

private:
    const libraw_data_t& raw_;
    std::array<double, 3> balance_{};
    std::array<uint8_t, 4096> gamma_{};
    double scale_ = 0;
};

}  // namespace

DecodedRows DecodeRawRows(std::span<const uint8_t> file, RowSink& sink,
                          const FormatSettings& settings) {
    DecodedRows decoded;
    if (!SniffRaw(file)) return decoded;
    const LibRawFunctions& lr = LibRawLib();
    const uint64_t limit = settings.budget ? settings.budget->Capacity() : kDefaultDecodeBudget;
    Reports reports;
    // Opens `bytes` in a fresh LibRaw; nothing when it cannot, or when the picture is past the
    // pixel cap or the budget.
    const auto open = [&](std::span<const uint8_t> bytes) -> LibRawHandle {
        LibRawHandle handle(
            lr.libraw_init(LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK));
        if (!handle) return nullptr;
        reports = Reports{};
        lr.libraw_set_dataerror_handler(handle.get(), OnDataError, &reports);
        lr.libraw_set_memerror_handler(handle.get(), OnMemoryError, &reports);
        handle->params.max_raw_memory_mb =
            static_cast<unsigned>(std::clamp<uint64_t>(limit >> 20, 1, UINT32_MAX));
        // LibRaw reads the buffer and never writes it.
        if (lr.libraw_open_buffer(handle.get(), const_cast<uint8_t*>(bytes.data()), bytes.size()) !=
            LIBRAW_SUCCESS) {
            return nullptr;
        }
        const uint64_t w = handle->sizes.raw_width, h = handle->sizes.raw_height;
        if (!RowDecodeFits(settings, w, h, 8) || RawDecodeBytes(w * h) > limit) return nullptr;
        return handle;
    };
    const auto unpack = [&](libraw_data_t* data) {
        const OneThread oneThread;
        // A damaged lossy DNG's tile may leave LibRaw's libjpeg decompressor behind, as for the
        // check; here no tile is decoded first.
        [[maybe_unused]] const LibRawLeaksIgnored leaks;
        return lr.libraw_unpack(data);
    };
    LibRawHandle raw = open(file);
    if (!raw) return decoded;
    const uint64_t pixels = uint64_t{raw->sizes.raw_width} * raw->sizes.raw_height;
    DecodeBudget::Reservation held;
    if (settings.budget) held = settings.budget->Reserve(RawDecodeBytes(pixels));
    int unpacked = unpack(raw.get());
    // LibRaw refuses a file whose sensor data are cut short: given as many zero bytes after it
    // as the sensor data could take, it unpacks what is there and zeros for the rest.
    std::vector<uint8_t> padded;
    if (unpacked == LIBRAW_IO_ERROR) {
        const uint64_t room = 2 * pixels;
        if (RawDecodeBytes(pixels) + file.size() + room > limit) return decoded;
        held = DecodeBudget::Reservation();
        if (settings.budget) {
            held = settings.budget->Reserve(RawDecodeBytes(pixels) + file.size() + room);
        }
        try {
            padded.reserve(file.size() + room);
            padded.assign(file.begin(), file.end());
            padded.resize(file.size() + room, 0);
        } catch (const std::bad_alloc&) {
            return decoded;
        }
        raw = open(padded);
        if (!raw) return decoded;
        unpacked = unpack(raw.get());
    }
    if (unpacked != LIBRAW_SUCCESS || reports.outOfMemory) return decoded;
    const libraw_image_sizes_t& sizes = raw->sizes;
    const uint64_t rawWidth = sizes.raw_width, rawHeight = sizes.raw_height;
    const uint16_t* cfa = raw->rawdata.raw_image;
    const auto* colour3 = raw->rawdata.color3_image;
    const auto* colour4 = raw->rawdata.color4_image;
    const SensorPicture picture(*raw);
    const uint64_t top = sizes.top_margin, left = sizes.left_margin;
    const uint64_t width = sizes.width, height = sizes.height;
    const uint64_t pitch = sizes.raw_pitch;  // bytes a row of the unpacked data
    const uint64_t samples = cfa != nullptr ? 1 : colour3 != nullptr ? 3 : 4;
    if ((cfa == nullptr && colour3 == nullptr && colour4 == nullptr) || !picture.Usable() ||
        top + height > rawHeight || left + width > rawWidth ||
        pitch < (left + width) * 2 * samples) {
        return decoded;
    }
    const uint64_t block = cfa == nullptr ? 1 : raw->idata.filters == 9 ? 3 : 2;
    const uint64_t across = width / block, down = height / block;
    if (across == 0 || down == 0) return decoded;
    if (!sink.Begin(static_cast<uint32_t>(across), static_cast<uint32_t>(down))) return decoded;
    decoded.began = true;
    const auto sample = [&](uint64_t row, uint64_t column, uint64_t channel) -> unsigned {
        const uint64_t at = (top + row) * (pitch / 2) + (left + column) * samples + channel;
        return cfa != nullptr       ? cfa[at]
               : colour3 != nullptr ? colour3[at / 3][at % 3]
                                    : colour4[at / 4][at % 4];
    };
    std::vector<uint8_t> rgb(static_cast<size_t>(across) * 3);
    uint64_t lastLit = 0;  // the output rows up to the last one with any sample other than 0
    for (uint64_t y = 0; y < down; ++y) {
        bool lit = false;
        for (uint64_t x = 0; x < across; ++x) {
            std::array<unsigned, 3> sum{}, count{};
            for (uint64_t by = 0; by < block; ++by) {
                for (uint64_t bx = 0; bx < block; ++bx) {
                    const uint64_t row = y * block + by, column = x * block + bx;
                    if (cfa != nullptr) {
                        const int colour = lr.libraw_COLOR(raw.get(), static_cast<int>(row),
                                                           static_cast<int>(column));
                        const unsigned v = sample(row, column, 0);
                        lit = lit || v != 0;
                        const int c = colour == 3 ? 1 : std::clamp(colour, 0, 2);
                        sum[static_cast<size_t>(c)] += picture.Level(v, c);
                        ++count[static_cast<size_t>(c)];
                    } else {
                        for (int c = 0; c < 3; ++c) {
                            const unsigned v = sample(row, column, static_cast<uint64_t>(c));
                            lit = lit || v != 0;
                            sum[static_cast<size_t>(c)] += picture.Level(v, c);
                            ++count[static_cast<size_t>(c)];
                        }
                    }
                }
            }
            for (size_t c = 0; c < 3; ++c) {
                rgb[static_cast<size_t>(x) * 3 + c] =
                    count[c] == 0 ? 0 : static_cast<uint8_t>(sum[c] / count[c]);
            }
        }
        if (lit) lastLit = y + 1;
        sink.Pixels(static_cast<uint32_t>(y), 0, 1, 3, rgb);
    }
    // The rows below the last one with any light are what LibRaw filled in for missing data.
    if (lastLit < down) decoded.damage = IntactPart{lastLit, down};
    return decoded;
}

void TRawImage::LoadFromBytes(std::span<const uint8_t> file) {
    previews_ = 0;
    // The structure first: it sees every cut, and needs no decoder.
    std::vector<Embedded> previews;
    std::vector<Embedded> lossyTiles;
    std::optional<TiffWalk> tiff;
    ByteReader head(file);
    head.skip(4);
    if (StartsWith(file, kRafMagic)) {
        WalkRaf(file, previews);
    } else if (StartsWith(head.rest(), kCr3Brand)) {
        Cr3Walk(file).Walk();
    } else if (const auto start = TiffHeader(file)) {
        tiff.emplace(file, start->order, "");
        tiff->Walk(start->firstIfd);
        previews = std::move(tiff->previews);
        lossyTiles = std::move(tiff->lossyTiles);
    } else {
        Fail("the file begins with no camera RAW signature");
    }
    const uint64_t limit = MemoryLimit();
    for (const Embedded& preview : previews) {
        if (TestPreview(preview, jpegTest_, Settings().strict, limit)) ++previews_;
    }
    for (const Embedded& tile : lossyTiles) {
        if (const auto wrong =
                jpegTest_(tile.bytes, EmbeddedJpeg::kLossyTile, Settings().strict, limit)) {
            Fail(tile.where + *wrong);
        }
    }

    // Then the sensor data, through LibRaw.
    const LibRawFunctions& lr = LibRawLib();
    LibRawHandle raw(
        lr.libraw_init(LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK));
    if (!raw) throw EOutOfMemory(msg::kOutOfMemory);
    Reports reports;
    lr.libraw_set_dataerror_handler(raw.get(), OnDataError, &reports);
    lr.libraw_set_memerror_handler(raw.get(), OnMemoryError, &reports);
    raw->params.max_raw_memory_mb =
        static_cast<unsigned>(std::clamp<uint64_t>(limit >> 20, 1, UINT32_MAX));
    // LibRaw reads the buffer and never writes it.
    const int opened =
        lr.libraw_open_buffer(raw.get(), const_cast<uint8_t*>(file.data()), file.size());
    // LibRaw not knowing the camera, or its data's kind, says nothing of the file: the
    // structure was sound, and the sensor data are not judged.
    const auto notChecked = [&] {
        throw ENotChecked(
            FormatMessage(msg::kPictureNotChecked, kFormat),
            std::string(kFormat) + ": LibRaw " LIBRAW_VERSION_STR " does not read the files of " +
                Camera(tiff ? &*tiff : nullptr, raw.get()) + "; their structure is sound");
    };
    if (opened == LIBRAW_FILE_UNSUPPORTED || opened == LIBRAW_NOT_IMPLEMENTED ||
        (opened == LIBRAW_SUCCESS && (raw->sizes.raw_width == 0 || raw->sizes.raw_height == 0))) {
        notChecked();
    }
    if (opened != LIBRAW_SUCCESS) Fail(std::string("LibRaw: ") + lr.libraw_strerror(opened));
    const uint64_t rawWidth = raw->sizes.raw_width;
    const uint64_t rawHeight = raw->sizes.raw_height;
    AdmitPicture(kFormat, rawWidth, rawHeight);
    SetSize(kFormat, raw->sizes.width != 0 ? raw->sizes.width : rawWidth,
            raw->sizes.height != 0 ? raw->sizes.height : rawHeight);
    const DecodeBudget::Reservation held =
        ReserveDecode(kFormat, "unpacking", RawDecodeBytes(rawWidth * rawHeight));
    int unpacked = 0;
    {
        const OneThread oneThread;
        [[maybe_unused]] const LibRawLeaksIgnored leaks;
        unpacked = lr.libraw_unpack(raw.get());
    }
    if (unpacked == LIBRAW_UNSUFFICIENT_MEMORY || unpacked == LIBRAW_TOO_BIG ||
        reports.outOfMemory) {
        RefuseMemory(kFormat, "unpacking", limit);
    }
    if (unpacked == LIBRAW_FILE_UNSUPPORTED || unpacked == LIBRAW_NOT_IMPLEMENTED) notChecked();
    if (unpacked != LIBRAW_SUCCESS) Fail(std::string("LibRaw: ") + lr.libraw_strerror(unpacked));
    const int errors = std::max(ErrorCount(raw.get()), reports.dataErrors);
    if (errors > 0) {
        Fail("LibRaw found corrupt sensor data" +
             (reports.dataErrors > 0 && reports.firstOffset >= 0
                  ? " near offset " + Num(static_cast<uint64_t>(reports.firstOffset))
                  : std::string(reports.dataErrors > 0 ? " at the end of the file" : "")) +
             " (" + Num(static_cast<uint64_t>(errors)) + (errors == 1 ? " error)" : " errors)"));
    }
}

}  // namespace velbrin
