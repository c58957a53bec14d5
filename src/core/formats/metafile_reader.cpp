// The metafile reader. Which form is read depends on the content alone, never on the file's
// extension: an enhanced metafile is recognised by its header record, and every other file is
// read as a placeable Windows metafile. Nothing here plays a metafile: the records are walked
// with a cursor to decide whether the platform would accept them, and the bytes are kept.

#include "formats/metafile_reader.h"

#include <cstdint>
#include <new>

#include "base/errors.h"
#include "formats/byte_reader.h"
#include "formats/picture.h"

namespace velbrin {

namespace {

// Enhanced metafiles.
constexpr size_t kEmfHeaderSize = 100;  // what is read before the declared total size is used
constexpr uint32_t kEmrHeader = 1;
constexpr uint32_t kEmrEof = 14;
constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr size_t kEmfSignatureOffset = 40;
constexpr size_t kEmrMinSize = 8;           // record type and size
constexpr uint32_t kEmrHeaderMinSize = 88;  // the header record up to its millimetre size

// Placeable Windows metafiles.
constexpr size_t kPlaceableHeaderSize = 22;
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr size_t kPlaceableChecksumWords = 10;
constexpr int64_t kUnitsPerInchWhenZero = 96;
constexpr int64_t kHundredthsOfMmPerInch = 2540;

// The Windows metafile behind the placeable header.
constexpr size_t kWmfHeaderSize = 18;
constexpr uint16_t kWmfHeaderWords = 9;
constexpr uint16_t kWmfTypeMemory = 1;
constexpr uint16_t kWmfTypeDisk = 2;
constexpr uint16_t kWmfVersion1 = 0x0100;
constexpr uint16_t kWmfVersion3 = 0x0300;
constexpr size_t kWmfRecordHeaderSize = 6;  // size in words (32 bits), function (16 bits)
constexpr uint32_t kWmfRecordMinWords = 3;
constexpr uint16_t kWmfEof = 0x0000;

// An enhanced metafile: longer than its 100-byte header, a first record of type 1 and the
// signature at byte 40. Every other file is taken for a placeable Windows metafile.
bool IsEnhancedMetafile(std::span<const uint8_t> file) {
    if (file.size() <= kEmfHeaderSize) return false;
    ByteReader peek(file);
    const uint32_t type = peek.u32le();
    peek.skip(kEmfSignatureOffset - 4);
    return type == kEmrHeader && peek.u32le() == kEmfSignature;
}

// What the platform accepts as an enhanced metafile, given its N declared bytes: records framed
// from the header record to the end-of-file record. Each record gives its size, at least 8 and a
// multiple of 4, and lies wholly within the N bytes; the first is a header record of at least
// 88 bytes; an end-of-file record is reached. What lies between that record and byte N is
// ignored, and so are the record types in between: playing them is not our business.
bool EnhancedMetafileIsAcceptable(std::span<const uint8_t> emf) {
    ByteReader in(emf);
    bool first = true;
    for (;;) {
        const auto head = in.readUpTo(kEmrMinSize);
        if (head.size() < kEmrMinSize) return false;
        ByteReader fields(head);
        const uint32_t type = fields.u32le();
        const uint32_t size = fields.u32le();
        if (size < kEmrMinSize || size % 4 != 0) return false;
        if (first && (type != kEmrHeader || size < kEmrHeaderMinSize)) return false;
        if (in.readUpTo(size - kEmrMinSize).size() < size - kEmrMinSize) return false;
        if (type == kEmrEof) return true;
        first = false;
    }
}

// What the platform converts from a Windows metafile: an 18-byte header of 9 words, of type 1
// (memory) or 2 (disk) and version 1 or 3, then records framed up to the end record. Each
// record's size, in 16-bit words, is at least 3 and lies wholly within the bytes; the end
// record (function 0) is reached. Bytes after it, the header's total size and its counts are
// ignored. The second conversion, with extents taken from the frame of the first, reads the
// same records and refuses nothing the first accepted.
bool WindowsMetafileIsConvertible(std::span<const uint8_t> wmf) {
    ByteReader in(wmf);
    const auto headerBytes = in.readUpTo(kWmfHeaderSize);
    if (headerBytes.size() < kWmfHeaderSize) return false;
    ByteReader header(headerBytes);
    const uint16_t type = header.u16le();
    const uint16_t headerWords = header.u16le();
    const uint16_t version = header.u16le();
    // Then the total size in words, the object count, the largest record and a spare word.
    if (type != kWmfTypeMemory && type != kWmfTypeDisk) return false;
    if (headerWords != kWmfHeaderWords) return false;
    if (version != kWmfVersion1 && version != kWmfVersion3) return false;
    for (;;) {
        const auto head = in.readUpTo(kWmfRecordHeaderSize);
        if (head.size() < kWmfRecordHeaderSize) return false;
        ByteReader fields(head);
        const uint32_t words = fields.u32le();
        const uint16_t function = fields.u16le();
        if (words < kWmfRecordMinWords) return false;
        const uint64_t rest = uint64_t{words} * 2 - kWmfRecordHeaderSize;
        if (rest > in.remaining()) return false;
        in.skip(static_cast<size_t>(rest));
        if (function == kWmfEof) return true;
    }
}

// n × 2540 ÷ unitsPerInch, rounded to the nearest integer, halves away from zero.
int HundredthsOfMm(int64_t units, int64_t unitsPerInch) {
    const int64_t scaled = units * kHundredthsOfMmPerInch;
    const int64_t rounded = scaled >= 0 ? (2 * scaled + unitsPerInch) / (2 * unitsPerInch)
                                        : -((-2 * scaled + unitsPerInch) / (2 * unitsPerInch));
    return static_cast<int>(rounded);  // |units| < 2^17, so this fits
}

// b − a in 32-bit arithmetic, as the header's own fields wrap.
int32_t Difference32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(b) - static_cast<uint32_t>(a));
}

}  // namespace

TMetafile::Parsed TMetafile::Read(std::span<const uint8_t> file) {
    ByteReader in(file);
    Parsed result;
    if (IsEnhancedMetafile(file)) {
        ByteReader header(in.readExact(kEmfHeaderSize));
        header.u32le();   // record type
        header.u32le();   // header record size
        header.skip(16);  // bounds
        const int32_t frameLeft = header.i32le();
        const int32_t frameTop = header.i32le();
        const int32_t frameRight = header.i32le();
        const int32_t frameBottom = header.i32le();
        header.u32le();  // signature
        header.u32le();  // version
        const uint32_t totalSize = header.u32le();
        // A declared size below the header's own cannot describe the file.
        if (totalSize < kEmfHeaderSize) throw EInvalidGraphic(msg::kMetafileInvalid);
        in.readExact(totalSize - kEmfHeaderSize);  // bytes after the first N are ignored
        result.length = totalSize;
        if (!EnhancedMetafileIsAcceptable(file.first(result.length))) {
            throw EInvalidGraphic(msg::kMetafileInvalid);
        }
        result.enhanced = true;
        result.mmWidth = Difference32(frameLeft, frameRight);
        result.mmHeight = Difference32(frameTop, frameBottom);
        result.inch = 0;
        return result;
    }

    const auto placeable = in.readUpTo(kPlaceableHeaderSize);
    if (placeable.size() < kPlaceableHeaderSize) throw EInvalidGraphic(msg::kMetafileInvalid);
    ByteReader header(placeable);
    const uint32_t key = header.u32le();
    header.u16le();  // handle
    const int16_t left = header.i16le();
    const int16_t top = header.i16le();
    const int16_t right = header.i16le();
    const int16_t bottom = header.i16le();
    const uint16_t inch = header.u16le();
    header.u32le();  // reserved
    const uint16_t checksum = header.u16le();
    ByteReader words(placeable.first(kPlaceableChecksumWords * 2));
    uint16_t expected = 0;
    for (size_t i = 0; i < kPlaceableChecksumWords; ++i) expected ^= words.u16le();
    if (key != kPlaceableKey || checksum != expected) throw EInvalidGraphic(msg::kMetafileInvalid);

    const auto wmf = in.readUpTo(in.remaining());
    if (!WindowsMetafileIsConvertible(wmf)) throw EInvalidGraphic(msg::kMetafileInvalid);
    result.offset = kPlaceableHeaderSize;
    result.length = wmf.size();
    result.enhanced = false;
    const int64_t unitsPerInch = inch == 0 ? kUnitsPerInchWhenZero : inch;
    result.mmWidth = HundredthsOfMm(int64_t{right} - left, unitsPerInch);
    result.mmHeight = HundredthsOfMm(int64_t{bottom} - top, unitsPerInch);
    result.inch = inch;  // 0 stays 0: only the sizes above count it as 96
    return result;
}

void TMetafile::Keep(const Parsed& parsed, std::vector<uint8_t> bytes) {
    bytes_ = std::move(bytes);
    mmWidth_ = parsed.mmWidth;
    mmHeight_ = parsed.mmHeight;
    inch_ = parsed.inch;
    enhanced_ = parsed.enhanced;
}

void TMetafile::LoadFromBytes(std::span<const uint8_t> file) {
    const Parsed parsed = Read(file);
    Keep(parsed,
         CopyBytes<EOutOfMemory>(file.subspan(parsed.offset, parsed.length), msg::kOutOfMemory));
}

void TMetafile::LoadFromVector(std::vector<uint8_t> file) {
    const Parsed parsed = Read(file);
    // The metafile's bytes are kept in the file's own buffer, without a second copy.
    file.resize(parsed.offset + parsed.length);
    file.erase(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(parsed.offset));
    Keep(parsed, std::move(file));
}

bool SniffPlaceableMetafile(std::span<const uint8_t> file) {
    ByteReader in(file);
    return in.remaining() >= 4 && in.u32le() == kPlaceableKey;
}

bool SniffEnhancedMetafile(std::span<const uint8_t> file) { return IsEnhancedMetafile(file); }

}  // namespace velbrin
