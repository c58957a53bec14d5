// The fast inflater. zlib's rules, as its inflate.c and inftrees.c apply them, are kept where this
// code goes on; wherever zlib could say anything but "fine" the inflate stops and declines:
//   - the header: method 8, a window of at most 32 KiB, the check bits, no preset dictionary;
//   - block type 3; a stored block whose length and its complement disagree;
//   - more than 286 literal/length or 30 distance codes; a code-length repeat with nothing to
//     repeat or running past the lengths; no code for the end of the block;
//   - any code that is over-subscribed or incomplete, zlib's one-symbol codes among them (whose
//     unused half it treats as an invalid code), except an empty distance code, which zlib takes
//     and which only a match could use (and then declines);
//   - literal/length codes 286 and 287 and distance codes 30 and 31 of the fixed codes, and any
//     match reaching back before the first byte (zlib's window is 32 KiB, as far as a distance
//     reaches, whatever the header's window size says);
//   - a stream cut short, or bytes after its Adler-32.

#include "formats/fast_inflate.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace velbrin {

namespace {

// Literal/length entries. Bits 0-7: the bits the entry takes (of a link: its table's index
// bits); 8-9: how many literals it holds, in bits 16-23 and 24-31; a length's base is in bits
// 16-24 and its extra bits in 25-29; a link's table starts at the entry of bits 16-31.
constexpr uint32_t kLiteralCount = 3u << 8;
constexpr uint32_t kLength = 1u << 10;
constexpr uint32_t kEndOfBlock = 1u << 11;
constexpr uint32_t kLink = 1u << 12;
constexpr uint32_t kInvalid = 1u << 13;
// Distance entries: bits 0-7 the bits taken, 8-11 the extra bits, 16-31 the base; kLink and
// kInvalid as above.

constexpr uint16_t kLengthBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                  33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                  1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                  6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block gives the code-length code's lengths.
constexpr uint8_t kCodeLengthOrder[] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                        11, 4,  12, 3, 13, 2, 14, 1, 15};

constexpr int kMaxCodeBits = 15;
constexpr int kCodeLengthBits = 7;
constexpr int kFixedLitCodes = 288, kFixedDistCodes = 32;
constexpr size_t kMaxMatch = 258;
constexpr size_t kCopySlack = 16;      // a match is copied 8 or 16 bytes at a time
constexpr uint32_t kMaxPadBytes = 16;  // zeros supplied after the stream's last byte

uint32_t LitEntry(int symbol, int bits) {
    const auto n = static_cast<uint32_t>(bits);
    if (symbol < 256) return n | (1u << 8) | static_cast<uint32_t>(symbol) << 16;
    if (symbol == 256) return n | kEndOfBlock;
    if (symbol > 285) return n | kInvalid;
    const int i = symbol - 257;
    return n | kLength | uint32_t{kLengthBase[i]} << 16 | uint32_t{kLengthExtra[i]} << 25;
}

uint32_t DistEntry(int symbol, int bits) {
    const auto n = static_cast<uint32_t>(bits);
    if (symbol >= 30) return n | kInvalid;
    return n | uint32_t{kDistExtra[symbol]} << 8 | uint32_t{kDistBase[symbol]} << 16;
}

uint32_t CodeLengthEntry(int symbol, int bits) {
    return static_cast<uint32_t>(bits) | static_cast<uint32_t>(symbol) << 16;
}

// The bytes with their bits in the opposite order; and a code of up to 15 bits reversed.
constexpr std::array<uint8_t, 256> kReversedBytes = [] {
    std::array<uint8_t, 256> reversed{};
    for (int b = 0; b < 256; ++b) {
        for (int i = 0; i < 8; ++i) reversed[size_t(b)] |= ((b >> i) & 1) << (7 - i);
    }
    return reversed;
}();

uint32_t Reversed(uint32_t code, int bits) {
    return (uint32_t{kReversedBytes[code & 0xFF]} << 8 | kReversedBytes[(code >> 8) & 0xFF]) >>
           (16 - bits);
}

enum class Built { kCode, kEmpty, kDeclined };

// Where the first-level table holds a literal whose code leaves room for the whole code of a
// second literal, the entry takes both. `sorted` holds the symbols by code length, `codes` their
// canonical codes.
void PairLiterals(std::span<uint32_t> table, int rootBits, std::span<const uint16_t> sorted,
                  std::span<const uint16_t> codes, std::span<const uint8_t> lengths) {
    const auto first = std::find_if(sorted.begin(), sorted.end(), [](int s) { return s < 256; });
    if (first == sorted.end()) return;
    const int shortest = lengths[*first];
    if (2 * shortest > rootBits) return;
    // The entries a second literal's bits can reach, as they were before any pairing.
    std::array<uint32_t, size_t{1} << (FastInflater::kLitBits - 1)> second;
    std::copy_n(table.begin(), size_t{1} << (rootBits - shortest), second.begin());
    for (size_t k = 0; k < sorted.size(); ++k) {
        const int symbol = sorted[k];
        const int bits = lengths[size_t(symbol)];
        if (bits > rootBits - shortest) break;
        if (symbol >= 256) continue;
        const uint32_t rev = Reversed(codes[k], bits);
        const uint32_t room = static_cast<uint32_t>(rootBits - bits);
        const uint32_t single = LitEntry(symbol, bits);
        const uint32_t pair = (2u << 8) | static_cast<uint32_t>(symbol) << 16;
        // Without a branch: whether a second literal fits is as good as random.
        for (uint32_t m = 0; m < (1u << room); ++m) {
            const uint32_t next = second[m];
            const uint32_t nextBits = next & 0xFF;
            const bool fits = (next & kLiteralCount) != 0 && nextBits <= room;
            table[rev | m << bits] =
                fits ? pair | (static_cast<uint32_t>(bits) + nextBits) | (next & 0x00FF0000) << 8
                     : single;
        }
    }
}

// The lookup table of a canonical code by its lengths (each 0 to 15): entries of `rootBits` bits,
// then second-level tables for the longer codes. Only a complete code is built; an empty one is
// reported (and its table filled with kInvalid); anything else declines.
Built BuildTable(std::span<const uint8_t> lengths, int rootBits, std::span<uint32_t> table,
                 uint32_t (*entry)(int symbol, int bits), bool pairLiterals = false) {
    std::array<int, kMaxCodeBits + 1> count{};
    for (const uint8_t length : lengths) ++count[length];
    count[0] = 0;
    int left = 1;
    for (int bits = 1; bits <= kMaxCodeBits; ++bits) {
        left = (left << 1) - count[bits];
        if (left < 0) return Built::kDeclined;  // over-subscribed
    }
    if (left == (1 << kMaxCodeBits)) {
        std::fill(table.begin(), table.begin() + (ptrdiff_t{1} << rootBits), kInvalid);
        return Built::kEmpty;
    }
    if (left > 0) return Built::kDeclined;  // incomplete

    // The symbols by length, then value, with their canonical codes.
    std::array<size_t, kMaxCodeBits + 2> offset{};
    std::array<uint32_t, kMaxCodeBits + 1> nextCode{};
    uint32_t code = 0;
    for (int bits = 1; bits <= kMaxCodeBits; ++bits) {
        offset[size_t(bits) + 1] = offset[size_t(bits)] + size_t(count[size_t(bits)]);
        code = (code + static_cast<uint32_t>(count[bits - 1])) << 1;
        nextCode[bits] = code;
    }
    std::array<uint16_t, kFixedLitCodes> sorted{};
    std::array<uint16_t, kFixedLitCodes> codes{};
    assert(lengths.size() <= sorted.size());
    for (size_t s = 0; s < lengths.size(); ++s) {
        if (lengths[s] != 0) sorted[offset[lengths[s]]++] = uint16_t(s);
    }
    const size_t used = offset[kMaxCodeBits];  // offset[l] now ends length l's symbols
    for (size_t i = 0; i < used; ++i)
        codes[i] = static_cast<uint16_t>(nextCode[lengths[sorted[i]]]++);

    // The first level a length at a time: each length's codes written into a table of as many
    // bits, which is then doubled (the shorter codes' entries repeat in the upper half).
    size_t i = 0;
    for (int bits = std::min<int>(lengths[sorted[0]], rootBits);; ++bits) {
        for (; i < used && lengths[sorted[i]] == bits; ++i) {
            table[Reversed(codes[i], bits)] = entry(sorted[i], bits);
        }
        if (bits == rootBits) break;
        std::copy_n(table.begin(), size_t{1} << bits, table.begin() + (ptrdiff_t{1} << bits));
    }
    const uint32_t rootMask = (1u << rootBits) - 1;
    size_t next = size_t{1} << rootBits;  // where the next second-level table goes
    uint32_t linkPrefix = UINT32_MAX, linkAt = 0;
    int linkBits = 0;
    for (; i < used; ++i) {
        const int symbol = sorted[i];
        const int bits = lengths[size_t(symbol)];
        const uint32_t rev = Reversed(codes[i], bits);
        // The codes that share their first rootBits bits follow one another; the last is the
        // longest, and its length sizes their table.
        const uint32_t prefix = uint32_t{codes[i]} >> (bits - rootBits);
        if (prefix != linkPrefix) {
            size_t j = i;
            while (j + 1 < used) {
                const int nextBits = lengths[sorted[j + 1]];
                if (uint32_t{codes[j + 1]} >> (nextBits - rootBits) != prefix) break;
                ++j;
            }
            linkPrefix = prefix;
            linkBits = lengths[sorted[j]] - rootBits;
            linkAt = static_cast<uint32_t>(next);
            next += size_t{1} << linkBits;
            if (next > table.size()) return Built::kDeclined;  // not for a complete code
            table[rev & rootMask] = static_cast<uint32_t>(linkBits) | kLink | linkAt << 16;
        }
        const int rest = bits - rootBits;
        for (uint32_t at = rev >> rootBits; at < (1u << linkBits); at += 1u << rest) {
            table[linkAt + at] = entry(symbol, rest);
        }
    }
    if (pairLiterals) {
        PairLiterals(table, rootBits, std::span(sorted).first(used), std::span(codes).first(used),
                     lengths);
    }
    return Built::kCode;
}

// One inflate: the bit reader over the parts, the output in the scratch buffer.
class Run {
public:
    Run(std::span<const std::span<const uint8_t>> parts, std::span<uint8_t> scratch,
        InflateSink& sink, std::span<uint32_t> lit, std::span<uint32_t> dist, bool pairLiterals)
        : parts_(parts),
          out_(scratch.data()),
          outLimit_(scratch.size() - kMaxMatch - kCopySlack),
          sink_(sink),
          lit_(lit),
          dist_(dist),
          pairLiterals_(pairLiterals) {}

    FastInflater::Whole Go() {
        FastInflater::Whole result;
        if (!Refill()) return result;
        const uint32_t cmf = buf_ & 0xFF, flg = (buf_ >> 8) & 0xFF;
        if ((cmf << 8 | flg) % 31 != 0 || (cmf & 0x0F) != 8 || (cmf >> 4) > 7 ||
            (flg & 0x20) != 0) {
            return result;
        }
        Drop(16);
        for (bool last = false; !last;) {
            if (!Refill()) return result;
            last = (buf_ & 1) != 0;
            const uint32_t type = (buf_ >> 1) & 3;
            Drop(3);
            bool ok = false;
            if (type == 0) {
                ok = Stored();
            } else if (type == 1) {
                ok = FixedCodes() && Codes();
            } else if (type == 2) {
                ok = DynamicCodes() && Codes();
            }
            if (!ok) return result;
        }
        // The Adler-32, from the next byte on, big-endian; then nothing may follow.
        Drop(bits_ & 7);
        if (!Refill()) return result;
        const uint32_t adler = static_cast<uint32_t>(buf_);
        Drop(32);
        // Every byte read was the stream's, and the last came from the last part: zlib, given the
        // parts one by one, meets no byte and no part (even an empty one) after the stream.
        if (bits_ != 8 * pad_ || !AtEndOfParts() || lastByteIn_ != parts_.size()) return result;
        if (!sink_.Take({out_ + delivered_, pos_ - delivered_})) return result;
        result.whole = true;
        result.adler =
            (adler >> 24) | ((adler >> 8) & 0xFF00) | ((adler << 8) & 0xFF0000) | (adler << 24);
        return result;
    }

private:
    // At least 56 bits in the buffer (zeros beyond the stream's end, counted in pad_); false once
    // more zeros than any stream could still need have been supplied.
    bool Refill() {
        if (end_ - in_ >= 8) {
            uint64_t word;
            std::memcpy(&word, in_, 8);
            buf_ |= word << bits_;
            in_ += (63 - bits_) >> 3;
            bits_ |= 56;
            return true;
        }
        return RefillSlow();
    }

    bool RefillSlow() {
        while (bits_ < 56) {
            while (in_ == end_ && part_ < parts_.size()) {
                in_ = parts_[part_].data();
                end_ = in_ + parts_[part_].size();
                ++part_;
            }
            if (in_ == end_) {
                if (++pad_ > kMaxPadBytes) return false;
            } else {
                buf_ |= uint64_t{*in_++} << bits_;
                lastByteIn_ = part_;
            }
            bits_ += 8;
        }
        return true;
    }

    void Drop(uint32_t n) {
        buf_ >>= n;
        bits_ -= n;
    }

    bool AtEndOfParts() {
        while (in_ == end_ && part_ < parts_.size()) {
            in_ = parts_[part_].data();
            end_ = in_ + parts_[part_].size();
            ++part_;
        }
        return in_ == end_;
    }

    // Hands the output on and keeps the window's worth of it.
    bool Flush() {
        if (!sink_.Take({out_ + delivered_, pos_ - delivered_})) return false;
        const size_t keep = std::min(pos_, FastInflater::kWindow);
        std::memmove(out_, out_ + pos_ - keep, keep);
        pos_ = delivered_ = keep;
        return true;
    }

    bool Stored() {
        Drop(bits_ & 7);
        if (!Refill()) return false;
        const uint32_t length = buf_ & 0xFFFF;
        if (((buf_ >> 16) & 0xFFFF) != (~length & 0xFFFF)) return false;
        Drop(32);
        uint32_t left = length;
        // The whole bytes still in the bit buffer, then straight from the parts.
        while (left > 0 && bits_ >= 8) {
            if (bits_ <= 8 * pad_) return false;
            if (pos_ > outLimit_ && !Flush()) return false;
            out_[pos_++] = static_cast<uint8_t>(buf_);
            Drop(8);
            --left;
        }
        if (bits_ == 0) buf_ = 0;  // what it held of the next byte is read from the part again
        while (left > 0) {
            if (AtEndOfParts()) return false;  // cut short
            if (pos_ > outLimit_ && !Flush()) return false;
            const size_t n = std::min<size_t>(
                {left, static_cast<size_t>(end_ - in_), outLimit_ + kMaxMatch - pos_});
            std::memcpy(out_ + pos_, in_, n);
            lastByteIn_ = part_;
            pos_ += n;
            in_ += n;
            left -= static_cast<uint32_t>(n);
        }
        return true;
    }

    bool FixedCodes() {
        if (fixedBuilt_) return true;
        std::array<uint8_t, kFixedLitCodes> lengths{};
        std::fill(lengths.begin(), lengths.begin() + 144, 8);
        std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
        std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
        std::fill(lengths.begin() + 280, lengths.end(), 8);
        if (BuildTable(lengths, FastInflater::kLitBits, lit_, LitEntry, pairLiterals_) !=
            Built::kCode) {
            return false;
        }
        std::array<uint8_t, kFixedDistCodes> distLengths{};
        distLengths.fill(5);
        if (BuildTable(distLengths, FastInflater::kDistBits, dist_, DistEntry) != Built::kCode) {
            return false;
        }
        fixedBuilt_ = true;
        return true;
    }

    bool DynamicCodes() {
        fixedBuilt_ = false;
        if (!Refill()) return false;
        const uint32_t litCodes = (buf_ & 31) + 257, distCodes = ((buf_ >> 5) & 31) + 1;
        const uint32_t lengthCodes = ((buf_ >> 10) & 15) + 4;
        Drop(14);
        if (litCodes > 286 || distCodes > 30) return false;
        std::array<uint8_t, 19> codeLengths{};
        for (uint32_t i = 0; i < lengthCodes; ++i) {
            if (bits_ < 3 && !Refill()) return false;
            codeLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(buf_ & 7);
            Drop(3);
        }
        std::array<uint32_t, 1 << kCodeLengthBits> codeLengthTable{};
        if (BuildTable(codeLengths, kCodeLengthBits, codeLengthTable, CodeLengthEntry) !=
            Built::kCode) {
            return false;
        }
        std::array<uint8_t, 286 + 30> lengths{};
        const uint32_t total = litCodes + distCodes;
        for (uint32_t n = 0; n < total;) {
            if (!Refill()) return false;
            const uint32_t e = codeLengthTable[buf_ & ((1u << kCodeLengthBits) - 1)];
            Drop(e & 0xFF);
            const uint32_t symbol = e >> 16;
            if (symbol < 16) {
                lengths[n++] = static_cast<uint8_t>(symbol);
                continue;
            }
            uint8_t value = 0;
            uint32_t repeat = 0;
            if (symbol == 16) {
                if (n == 0) return false;
                value = lengths[n - 1];
                repeat = 3 + (buf_ & 3);
                Drop(2);
            } else if (symbol == 17) {
                repeat = 3 + (buf_ & 7);
                Drop(3);
            } else {
                repeat = 11 + (buf_ & 127);
                Drop(7);
            }
            if (n + repeat > total) return false;
            std::fill_n(lengths.begin() + n, repeat, value);
            n += repeat;
        }
        if (lengths[256] == 0) return false;
        const std::span<const uint8_t> all(lengths);
        if (BuildTable(all.first(litCodes), FastInflater::kLitBits, lit_, LitEntry,
                       pairLiterals_) != Built::kCode) {
            return false;
        }
        return BuildTable(all.subspan(litCodes, distCodes), FastInflater::kDistBits, dist_,
                          DistEntry) != Built::kDeclined;
    }

    // The symbols of one block, to its end. The reader's state is held in locals: the output's
    // bytes could otherwise alias it, and every byte written would have it stored and loaded.
    bool Codes() {
        constexpr uint32_t litMask = (1u << FastInflater::kLitBits) - 1;
        constexpr uint32_t distMask = (1u << FastInflater::kDistBits) - 1;
        const uint32_t* const lit = lit_.data();
        const uint32_t* const dist = dist_.data();
        uint8_t* const out = out_;
        const size_t outLimit = outLimit_;
        uint64_t buf = buf_;
        uint32_t bits = bits_;
        const uint8_t* in = in_;
        const uint8_t* end = end_;
        size_t pos = pos_;
        const auto save = [&] {
            buf_ = buf;
            bits_ = bits;
            in_ = in;
            pos_ = pos;
        };
        const auto load = [&] {
            buf = buf_;
            bits = bits_;
            in = in_;
            end = end_;
            pos = pos_;
        };
        // An entry's bits to take are below 64 (bits 6 and 7 are clear): the shift needs no mask.
        const auto drop = [&](uint32_t n) {
            buf >>= (n & 63);
            bits -= n & 63;
        };
        // At least 56 bits; bits already there stay as they are, so an entry looked up before
        // stays right.
        const auto refill = [&] {
            if (end - in >= 8) {
                uint64_t word;
                std::memcpy(&word, in, 8);
                buf |= word << bits;
                in += (63 - bits) >> 3;
                bits |= 56;
                return true;
            }
            save();
            if (!RefillSlow()) return false;
            load();
            return true;
        };
        if (!refill()) return false;
        // Each turn starts just after a refill, with the entry of the next bits looked up.
        uint32_t e = lit[buf & litMask];
        for (;;) {
            if (pos > outLimit) {
                save();
                if (!Flush()) return false;
                load();
            }
            if ((e & kLiteralCount) != 0) {
                // Up to three entries of literals, each of at most kLitBits bits, before the
                // next refill; the next entry is looked up before it, out of its way.
                for (int more = 2;; --more) {
                    out[pos] = static_cast<uint8_t>(e >> 16);
                    out[pos + 1] = static_cast<uint8_t>(e >> 24);
                    pos += (e >> 8) & 3;
                    drop(e);
                    e = lit[buf & litMask];
                    if (more == 0 || (e & kLiteralCount) == 0) break;
                }
                if (!refill()) return false;
                continue;
            }
            if ((e & kLink) != 0) {
                drop(FastInflater::kLitBits);
                e = lit[(e >> 16) + (buf & ((1u << (e & 0xFF)) - 1))];
                if ((e & kLiteralCount) != 0) {
                    out[pos++] = static_cast<uint8_t>(e >> 16);
                    drop(e);
                    if (!refill()) return false;
                    e = lit[buf & litMask];
                    continue;
                }
            }
            if ((e & kLength) == 0) {
                if ((e & kEndOfBlock) == 0) return false;
                drop(e);
                save();
                return true;
            }
            drop(e);
            const uint32_t lengthExtra = (e >> 25) & 31;
            const size_t length = ((e >> 16) & 0x1FF) + (buf & ((1u << lengthExtra) - 1));
            drop(lengthExtra);
            uint32_t d = dist[buf & distMask];
            if ((d & kLink) != 0) {
                drop(FastInflater::kDistBits);
                d = dist[(d >> 16) + (buf & ((1u << (d & 0xFF)) - 1))];
            }
            if ((d & kInvalid) != 0) return false;
            drop(d);
            const uint32_t distExtra = (d >> 8) & 15;
            const size_t distance = (d >> 16) + (buf & ((1u << distExtra) - 1));
            drop(distExtra);
            if (distance > pos) return false;  // before the first byte
            if (!refill()) return false;
            e = lit[buf & litMask];
            Copy(out + pos, distance, length);
            pos += length;
        }
    }

    // A match: `length` bytes from `distance` back, copied 16 or 8 bytes at a time where the
    // bytes read are already written, and a short pattern first repeated to 8 bytes.
    static void Copy(uint8_t* to, size_t distance, size_t length) {
        const uint8_t* from = to - distance;
        uint8_t* const stop = to + length;
        if (distance >= 16) {
            do {
                std::memcpy(to, from, 16);
                to += 16;
                from += 16;
            } while (to < stop);
            return;
        }
        if (distance < 8) {
            if (distance == 1) {
                std::memset(to, *from, length);
                return;
            }
            // The pattern's first 8 bytes, then 8 at a time from the nearest multiple of the
            // distance at least 8 back, from which every byte read is written.
            for (int i = 0; i < 8; ++i) to[i] = from[i];
            const size_t step = (8 + distance - 1) / distance * distance;
            to += 8;
            from = to - step;
            while (to < stop) {
                std::memcpy(to, from, 8);
                to += 8;
                from += 8;
            }
            return;
        }
        do {
            std::memcpy(to, from, 8);
            to += 8;
            from += 8;
        } while (to < stop);
    }

    std::span<const std::span<const uint8_t>> parts_;
    size_t part_ = 0;  // the parts begun (the one read from now is part_ - 1)
    // The parts begun when the latest byte was taken: a refill in place takes from the part the
    // byte before it came from.
    size_t lastByteIn_ = 0;
    const uint8_t* in_ = nullptr;
    const uint8_t* end_ = nullptr;
    uint64_t buf_ = 0;
    uint32_t bits_ = 0;
    uint32_t pad_ = 0;
    uint8_t* out_;
    size_t pos_ = 0;
    size_t delivered_ = 0;
    const size_t outLimit_;
    InflateSink& sink_;
    std::span<uint32_t> lit_;
    std::span<uint32_t> dist_;
    const bool pairLiterals_;
    bool fixedBuilt_ = false;
};

}  // namespace

FastInflater::Whole FastInflater::Inflate(std::span<const std::span<const uint8_t>> parts,
                                          std::span<uint8_t> scratch, InflateSink& sink,
                                          uint64_t expected) {
    assert(scratch.size() >= kMinScratch);
    return Run(parts, scratch, sink, lit_, dist_, expected >= kPairLiteralsFrom).Go();
}

}  // namespace velbrin
