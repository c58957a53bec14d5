#pragma once
// The checked cursor: every reader reads a file's bytes through it, never by an index of its own.
// Three walks over a file's bytes stand outside it, each bounded by its own loop: the lean passes'
// bit reader (jpeg/jpeg_entropy.h), whose inner loop takes the entropy-coded bytes through a
// pointer up to their end, the PNG check's inflater (formats/fast_inflate.cpp), which takes a
// zlib stream's bytes the same way up to the end of each IDAT chunk, and the search for
// zero-filled data (formats/zero_fill.cpp).

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/errors.h"

namespace velbrin {

class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

    size_t position() const { return pos_; }
    size_t size() const { return data_.size(); }
    size_t remaining() const { return data_.size() - pos_; }

    // Exactly n bytes, or EReadError "Stream read error" when fewer remain.
    std::span<const uint8_t> readExact(size_t n) {
        if (n > remaining()) throw EReadError(msg::kStreamRead);
        return take(n);
    }

    // Up to n bytes: whatever is left when fewer remain.
    std::span<const uint8_t> readUpTo(size_t n) { return take(n < remaining() ? n : remaining()); }

    // Moves on by up to n bytes; returns how many were passed over.
    size_t skip(size_t n) { return take(n < remaining() ? n : remaining()).size(); }

    // Moves the cursor to byte `at`, or to the end when there are fewer bytes.
    void seek(uint64_t at) { pos_ = at < data_.size() ? static_cast<size_t>(at) : data_.size(); }

    // Everything from the cursor to the end.
    std::span<const uint8_t> rest() const { return data_.subspan(pos_); }

    uint8_t u8() { return readExact(1)[0]; }
    uint16_t u16le() { return LoadU16le(readExact(2)); }
    uint32_t u24le() { return LoadU24le(readExact(3)); }
    uint32_t u32le() { return LoadU32le(readExact(4)); }
    int16_t i16le() { return static_cast<int16_t>(u16le()); }
    int32_t i32le() { return static_cast<int32_t>(u32le()); }
    uint16_t u16be() { return LoadU16be(readExact(2)); }
    uint32_t u32be() { return LoadU32be(readExact(4)); }
    uint64_t u64be() { return uintBe(8); }
    // A big-endian value of 0 to 8 bytes (the field widths an ISO base media box declares).
    uint64_t uintBe(size_t bytes) {
        assert(bytes <= 8);
        uint64_t v = 0;
        for (const uint8_t byte : readExact(bytes)) v = (v << 8) | byte;
        return v;
    }

    // Little-endian values built from bytes at an offset of a span the caller checked.
    static uint16_t LoadU16le(std::span<const uint8_t> b, size_t at = 0) {
        assert(at + 2 <= b.size());
        return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
    }
    static uint32_t LoadU24le(std::span<const uint8_t> b, size_t at = 0) {
        assert(at + 3 <= b.size());
        return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
               (static_cast<uint32_t>(b[at + 2]) << 16);
    }
    static uint32_t LoadU32le(std::span<const uint8_t> b, size_t at = 0) {
        assert(at + 4 <= b.size());
        return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
               (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
    }

    // Big-endian values, the same way.
    static uint16_t LoadU16be(std::span<const uint8_t> b, size_t at = 0) {
        assert(at + 2 <= b.size());
        return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
    }
    static uint32_t LoadU32be(std::span<const uint8_t> b, size_t at = 0) {
        assert(at + 4 <= b.size());
        return (static_cast<uint32_t>(b[at]) << 24) | (static_cast<uint32_t>(b[at + 1]) << 16) |
               (static_cast<uint32_t>(b[at + 2]) << 8) | static_cast<uint32_t>(b[at + 3]);
    }

private:
    std::span<const uint8_t> take(size_t n) {
        auto part = data_.subspan(pos_, n);
        pos_ += n;
        return part;
    }

    std::span<const uint8_t> data_;
    size_t pos_ = 0;
};

}  // namespace velbrin
