#include "formats/zero_fill.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "formats/byte_reader.h"

namespace velbrin {

namespace {

// The part of a file where its picture data lies, and whether the format's end was found
// there (then zeros before it are part of the picture).
struct DataRange {
    size_t begin = 0;
    size_t end = 0;
    bool endFound = false;
    ZeroRun::Weight weight = ZeroRun::Weight::kDamage;
    // Zeros that begin at or past this offset cover no picture data (a WebP's metadata chunks).
    size_t pictureEnd = SIZE_MAX;
};

bool StartsWith(std::span<const uint8_t> file, std::string_view signature, size_t at = 0) {
    return file.size() >= at && file.size() - at >= signature.size() &&
           std::memcmp(file.data() + at, signature.data(), signature.size()) == 0;
}

// A JPEG: from its first scan's data to its end-of-image marker. The walk stops where no marker
// is where one should be; the data then runs to the end of the file.
DataRange JpegRange(std::span<const uint8_t> file) {
    DataRange range{file.size(), file.size(), false};
    size_t at = 2;
    bool inScans = false;
    while (at + 1 < file.size()) {
        if (file[at] != 0xFF) break;
        const uint8_t marker = file[at + 1];
        if (marker == 0xFF) {  // fill bytes before a marker
            ++at;
            continue;
        }
        if (marker == 0xD9) {
            range.end = at;
            range.endFound = true;
            return range;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            at += 2;
            continue;
        }
        if (at + 4 > file.size()) break;
        const size_t length = ByteReader::LoadU16be(file, at + 2);
        if (length < 2 || at + 2 + length > file.size()) break;
        at += 2 + length;
        if (marker != 0xDA) continue;
        if (!inScans) range.begin = at;
        inScans = true;
        // The entropy-coded data: to the next marker that is not a stuffed byte or a restart.
        while (at + 1 < file.size()) {
            const void* ff = std::memchr(file.data() + at, 0xFF, file.size() - 1 - at);
            if (ff == nullptr) {
                at = file.size() - 1;
                break;
            }
            at = static_cast<size_t>(static_cast<const uint8_t*>(ff) - file.data());
            const uint8_t next = file[at + 1];
            if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7)) break;
            ++at;
        }
        if (at + 1 >= file.size()) break;
    }
    if (!inScans) range.begin = std::min(at, file.size());
    return range;
}

// A PNG: from its first IDAT chunk to its IEND chunk.
DataRange PngRange(std::span<const uint8_t> file) {
    DataRange range{file.size(), file.size(), false};
    size_t at = 8;
    bool seenData = false;
    while (at + 8 <= file.size()) {
        const uint32_t length = ByteReader::LoadU32be(file, at);
        const bool idat = StartsWith(file, "IDAT", at + 4);
        if (idat && !seenData) {
            range.begin = at;
            seenData = true;
        }
        if (StartsWith(file, "IEND", at + 4)) {
            range.end = at;
            range.endFound = true;
            break;
        }
        if (length > file.size() - at - 8 || file.size() - at - 8 - length < 4) break;
        at += 12 + static_cast<size_t>(length);
    }
    if (!seenData) range.begin = std::min(at, file.size());
    return range;
}

// A GIF: from the end of its header and global colour table to its trailer.
DataRange GifRange(std::span<const uint8_t> file) {
    DataRange range{file.size(), file.size(), false};
    if (file.size() < 13) return range;
    size_t at = 13;
    if ((file[10] & 0x80) != 0) at += 3 * (size_t{2} << (file[10] & 7));
    range.begin = std::min(at, file.size());
    // The sub-blocks from `at`, up to and with their terminator; false when the file ends first.
    const auto skipBlocks = [&] {
        while (at < file.size()) {
            const size_t length = file[at];
            ++at;
            if (length == 0) return true;
            at += length;
        }
        return false;
    };
    while (at < file.size()) {
        const uint8_t introducer = file[at];
        if (introducer == 0x3B) {
            range.end = at;
            range.endFound = true;
            break;
        }
        if (introducer == 0x21) {
            at += 2;
            if (!skipBlocks()) break;
        } else if (introducer == 0x2C) {
            if (at + 10 > file.size()) break;
            const uint8_t packed = file[at + 9];
            at += 10;
            if ((packed & 0x80) != 0) at += 3 * (size_t{2} << (packed & 7));
            ++at;  // the LZW minimum code size
            if (!skipBlocks()) break;
        } else {
            break;
        }
    }
    return range;
}

// A WebP: the chunks its RIFF header declares. Zeros count only where they cover a chunk of the
// picture (VP8, VP8L, ALPH, ANMF), not its ICC, EXIF or XMP metadata. A lossy bitstream's flat
// bottom rows code as zero bytes at its end, thousands of them in a large picture: there the
// zeros are a heuristic's word (ZeroRun::Weight::kHeuristic).
DataRange WebPRange(std::span<const uint8_t> file) {
    const uint64_t declared = uint64_t{ByteReader::LoadU32le(file, 4)} + 8;
    const auto end = static_cast<size_t>(std::min<uint64_t>(declared, file.size()));
    DataRange range{12, end, false, ZeroRun::Weight::kDamage, 12};
    size_t at = 12;
    while (at + 8 <= end) {
        const bool lossy = StartsWith(file, "VP8 ", at);
        const bool picture = lossy || StartsWith(file, "VP8L", at) ||
                             StartsWith(file, "ALPH", at) || StartsWith(file, "ANMF", at);
        const size_t length = ByteReader::LoadU32le(file, at + 4);
        if (length > end - at - 8) {
            if (picture) range.pictureEnd = end;
            if (lossy || StartsWith(file, "ANMF", at)) range.weight = ZeroRun::Weight::kHeuristic;
            break;
        }
        if (picture) {
            range.pictureEnd = at + 8 + length;
            if (lossy || StartsWith(file, "ANMF", at)) range.weight = ZeroRun::Weight::kHeuristic;
        }
        at += 8 + length + (length & 1);
    }
    return range;
}

// An ISO base media file (HEIF, AVIF): the payload of its first media data box.
DataRange MediaBoxRange(std::span<const uint8_t> file) {
    DataRange range{file.size(), file.size(), false};
    size_t at = 0;
    while (at + 8 <= file.size()) {
        uint64_t size = ByteReader::LoadU32be(file, at);
        size_t header = 8;
        if (size == 1) {
            if (at + 16 > file.size()) break;
            size = (uint64_t{ByteReader::LoadU32be(file, at + 8)} << 32) |
                   ByteReader::LoadU32be(file, at + 12);
            header = 16;
        } else if (size == 0) {
            size = file.size() - at;
        }
        if (size < header) break;
        if (StartsWith(file, "mdat", at + 4)) {
            range.begin = at + header;
            // The box's declared end: zeros past it are junk.
            range.end = size > file.size() - at ? file.size() : at + static_cast<size_t>(size);
            range.endFound = false;
            return range;
        }
        if (size > file.size() - at) break;
        at += static_cast<size_t>(size);
    }
    return range;
}

// A TIFF whose first page is compressed, or whose first directory is gone: everything after
// its header (the zeros of an uncompressed strip are black pixels).
DataRange TiffRange(std::span<const uint8_t> file) {
    DataRange range{file.size(), file.size(), false, ZeroRun::Weight::kWithDecoder};
    const bool little = file[0] == 'I';
    const auto u16 = [&](size_t at) {
        return little ? ByteReader::LoadU16le(file, at) : ByteReader::LoadU16be(file, at);
    };
    const auto u32 = [&](size_t at) {
        return little ? ByteReader::LoadU32le(file, at) : ByteReader::LoadU32be(file, at);
    };
    if (file.size() < 8) return range;
    const size_t ifd = u32(4);
    if (ifd < 8 || ifd > file.size() - 2) return range;
    const size_t entries = u16(ifd);
    if (entries == 0) {
        // No directory has no entry: zeros where the first one should be.
        range.begin = 8;
        return range;
    }
    if (entries > (file.size() - ifd - 2) / 12) return range;
    for (size_t i = 0; i < entries; ++i) {
        const size_t entry = ifd + 2 + 12 * i;
        if (u16(entry) != 259) continue;  // Compression
        const uint32_t compression = u16(entry + 8);
        if (compression != 1) range.begin = 8;
        break;
    }
    return range;
}

}  // namespace

std::optional<ZeroRun> FindZeroFilledData(std::span<const uint8_t> file, uint64_t minimum) {
    minimum = std::max<uint64_t>(minimum, 1);
    DataRange range;
    if (StartsWith(file, "\xFF\xD8\xFF")) {
        range = JpegRange(file);
    } else if (StartsWith(file, "\x89PNG\r\n\x1A\n")) {
        range = PngRange(file);
    } else if (StartsWith(file, "GIF87a") || StartsWith(file, "GIF89a")) {
        range = GifRange(file);
    } else if (StartsWith(file, "RIFF") && StartsWith(file, "WEBP", 8)) {
        range = WebPRange(file);
    } else if (StartsWith(file, "ftyp", 4)) {
        range = MediaBoxRange(file);
    } else if (StartsWith(file, "\xFF\x0A")) {
        range = {2, file.size(), false, ZeroRun::Weight::kWithDecoder};
    } else if (StartsWith(file, std::string_view("\0\0\0\x0CJXL ", 8))) {
        range = {12, file.size(), false, ZeroRun::Weight::kWithDecoder};
    } else if (StartsWith(file, std::string_view("II*\0", 4)) ||
               StartsWith(file, std::string_view("MM\0*", 4))) {
        range = TiffRange(file);
    } else {
        return std::nullopt;
    }
    if (range.endFound || range.begin >= range.end) return std::nullopt;
    size_t start = range.end;
    while (start > range.begin && file[start - 1] == 0) --start;
    const uint64_t length = range.end - start;
    if (length < minimum || start >= range.pictureEnd) return std::nullopt;
    return ZeroRun{start, length, range.end == file.size(), range.weight};
}

bool NoZeroFilledDataAtTiffEnd(std::span<const uint8_t> tail, uint64_t size, uint64_t minimum) {
    minimum = std::max<uint64_t>(minimum, 1);
    if (size < minimum) return true;
    if (tail.size() < minimum) return false;
    const std::span<const uint8_t> last = tail.last(static_cast<size_t>(minimum));
    return std::any_of(last.begin(), last.end(), [](uint8_t b) { return b != 0; });
}

}  // namespace velbrin
