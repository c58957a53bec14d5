#pragma once
// What the lean passes share: the header segments they read, the Huffman tables with libjpeg's
// own checks, and the bit reader and writer of entropy-coded data. Private to the core.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "formats/byte_reader.h"

namespace velbrin::jpeglean {

inline constexpr int kMaxComponents = 4;
inline constexpr int kMaxBlocksInMcu = 10;   // libjpeg's own limit
inline constexpr int kMaxDimension = 65500;  // libjpeg refuses larger pictures
inline constexpr int kLutBits = 12;          // codes and symbols looked up in one step
inline constexpr int kDcLutBits = 9;         // DC code and extra bits looked up in one step
inline constexpr int kMaxRestartMarkers = 16;
inline constexpr size_t kEndMarkerWindow = 4096;  // where an end-of-image marker is looked for
inline constexpr size_t kMultiSymbolFrom = size_t{16} << 10;  // see WorthMultiSymbol
inline constexpr uint8_t kMarkerSoi = 0xD8, kMarkerSof0 = 0xC0, kMarkerSof1 = 0xC1,
                         kMarkerSof2 = 0xC2, kMarkerDht = 0xC4, kMarkerDqt = 0xDB,
                         kMarkerDri = 0xDD, kMarkerSos = 0xDA, kMarkerCom = 0xFE,
                         kMarkerRst0 = 0xD0, kMarkerRst7 = 0xD7, kMarkerDnl = 0xDC,
                         kMarkerEoi = 0xD9;

// The counts and values of a DHT table as the file gave them.
struct HuffmanTableDefinition {
    bool defined = false;
    std::array<uint8_t, 17> counts{};  // counts[l]: codes of length l, 1 <= l <= 16
    std::array<uint8_t, 256> values{};
    bool operator==(const HuffmanTableDefinition&) const = default;
};

// A table ready for decoding: libjpeg's canonical decoding plus lookup tables over the next
// kLutBits bits.
struct Table {
    std::array<int32_t, 17> maxcode{};  // the largest code of length l, -1 when none
    std::array<int32_t, 17> valptr{};   // values[valptr[l] + code] is the symbol of a code
    std::array<uint8_t, 256> values{};
    // (length << 8) | symbol for the code at the front, when it has at most kLutBits bits.
    std::array<uint16_t, 1 << kLutBits> first{};
    // DC tables: ((code length + extra bits) << 16) | difference, when both fit in kDcLutBits.
    std::array<uint32_t, 1 << kDcLutBits> dcValue{};
    // AC tables: several symbols with their extra bits at once. Bits 0-7: bits taken; 8-15: how
    // far the coefficient index moves (64 after an end of block); 16-23: the highest index at
    // which the whole entry may be taken without running past the block's end. 0 when not even
    // one symbol fits.
    std::array<uint32_t, 1 << kLutBits> acMulti{};
};

struct Component {
    int id = 0, h = 1, v = 1;
    int dcTable = 0, acTable = 0;
};

// What the header says, and where the parts the hand-over changes lie.
struct Layout {
    int width = 0, height = 0, components = 0;
    std::array<Component, kMaxComponents> comp{};
    size_t heightAt = 0;  // offset of the frame height in the file
    std::array<size_t, kMaxRestartMarkers> driAt{};
    int driCount = 0;
    int restartInterval = 0;
    size_t sosAt = 0;      // offset of the scan header's marker
    size_t entropyAt = 0;  // offset of the scan's data
    std::array<HuffmanTableDefinition, 4> dc, ac;
};

// Whether an end-of-image marker lies in the last kEndMarkerWindow bytes. A file cut short has
// none there: it would only run out of data after most of a lean pass's work, and libjpeg
// decides it anyway.
bool HasEndMarkerNearEnd(std::span<const uint8_t> jpeg);

uint16_t ReadU16be(ByteReader& r);

// A segment's payload after its two length bytes; false when the length is below 2.
bool SegmentLength(ByteReader& r, size_t* payload);

// A SOFn segment after its marker (at `markerAt`): 8-bit samples, a size libjpeg takes, 1, 3 or
// 4 components with distinct ids and the usual sampling factors; false for anything else.
bool ReadFrame(ByteReader& r, size_t markerAt, Layout& L);

// libjpeg's DHT reading: every error it would raise declines.
bool ReadHuffmanTables(ByteReader& r, Layout& L);

// The markers from the start of the image up to the first scan header, for both lean passes: one
// frame (SOF2 when `progressive`, else SOF0 or SOF1), DHT, DQT, DRI, APPn and COM, each right
// after the one before (no fill bytes, no stray bytes). Leaves `r` just after the scan header's
// marker, L.sosAt at that marker and *frameAt at the frame's. False for any other marker (other
// frame types, DAC, DNL, EOI, RSTn, reserved ones), a scan before the frame, or a segment the
// pass declines.
bool ReadMarkersToScan(ByteReader& r, Layout& L, bool progressive, size_t* frameAt);

// libjpeg's checks of a table a scan uses (jpeg_make_d_derived_tbl), then the decoding tables.
// Without `multiSymbol` an AC table's multi-symbol lookup is left all zeros, which decodes one
// symbol at a time: building it costs more than a small picture's blocks take to decode.
bool BuildTable(const HuffmanTableDefinition& definition, bool isDc, bool multiSymbol, Table& t);

// The scan's bits. A 0xFF byte must be followed by a stuffed 0; anything else stops the
// reading there (a marker, fill bytes, the end), and zeros are supplied beyond, counted in `pad`:
// a pass that takes any of them has run out of data and declines.
struct BitReader {
    const uint8_t* pos = nullptr;
    const uint8_t* end = nullptr;
    uint64_t buf = 0;  // the next bit is bit 63
    int bits = 0;      // bits in buf, real and supplied
    int pad = 0;       // supplied zeros among them
    bool stopped = false;

    void RefillSlow() {
        while (bits <= 56) {
            if (stopped) {
                pad += 64 - bits;
                bits = 64;
                return;
            }
            if (pos >= end) {
                stopped = true;
                continue;
            }
            const uint8_t c = *pos;
            if (c == 0xFF) {
                if (end - pos < 2 || pos[1] != 0) {
                    stopped = true;
                    continue;
                }
                pos += 2;
            } else {
                pos += 1;
            }
            buf |= static_cast<uint64_t>(c) << (56 - bits);
            bits += 8;
        }
    }
    // Called with at most 56 bits in buf.
    void Refill() {
        if (end - pos >= 8) {
            uint64_t w;
            std::memcpy(&w, pos, 8);
            // No 0xFF among the next eight bytes: take as many whole bytes as fit.
            const uint64_t inverted = ~w;
            if (((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) == 0) {
                if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
                buf |= w >> bits;
                pos += (63 - bits) >> 3;
                bits |= 56;
                return;
            }
        }
        RefillSlow();
    }
    void Ensure32() {
        if (bits < 32) Refill();
    }
    uint32_t Peek(int n) const { return n == 0 ? 0 : static_cast<uint32_t>(buf >> (64 - n)); }
    void Skip(int n) {
        buf <<= n;
        bits -= n;
    }
    bool Overrun() const { return bits < pad; }

    // At a restart or the end of the scan: no whole byte may be left before the marker, and
    // the reading must stand at one. Returns the marker's second byte, or 0.
    uint8_t MarkerAfterData() {
        if (!stopped) RefillSlow();
        if (bits - pad >= 8 || !stopped || end - pos < 2) return 0;
        return pos[1];
    }
    void RestartAfterMarker() {
        pos += 2;
        buf = 0;
        bits = pad = 0;
        stopped = false;
    }
};

// Codes longer than the lookup: libjpeg's canonical search, from kLutBits + 1 bits up.
inline bool DecodeLong(const Table& t, const BitReader& b, int* len, int* sym) {
    for (int l = kLutBits + 1; l <= 16; ++l) {
        const int32_t code = static_cast<int32_t>(b.Peek(l));
        if (code <= t.maxcode[l]) {
            *len = l;
            const int index = t.valptr[l] + code;
            *sym = t.values[static_cast<size_t>(index)];
            return true;
        }
    }
    return false;  // not a code of this table: libjpeg warns about it, so libjpeg decides
}

inline bool DecodeSymbol(const Table& t, const BitReader& b, int* len, int* sym) {
    const uint16_t f = t.first[b.Peek(kLutBits)];
    if (f != 0) {
        *len = f >> 8;
        *sym = f & 0xFF;
        return true;
    }
    return DecodeLong(t, b, len, sym);
}

inline int32_t Extend(uint32_t x, int s) {
    if (s == 0) return 0;
    return x < (1u << (s - 1)) ? static_cast<int32_t>(x) - (1 << s) + 1 : static_cast<int32_t>(x);
}

// The hand-over's scan data, byte-stuffed.
class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
    void Put(uint32_t value, int n) {
        if (n == 0) return;
        acc_ = acc_ << n | (value & ((uint64_t{1} << n) - 1));
        count_ += n;
        while (count_ >= 8) {
            count_ -= 8;
            const auto byte = static_cast<uint8_t>(acc_ >> count_);
            out_.push_back(byte);
            if (byte == 0xFF) out_.push_back(0);
        }
    }
    // The DC difference in the hand-over's own table: categories 0 to 14 as 4-bit codes equal
    // to the category, 15 as 11110.
    void PutDc(int32_t diff) {
        const uint32_t magnitude = static_cast<uint32_t>(diff < 0 ? -diff : diff);
        const int category = static_cast<int>(std::bit_width(magnitude));
        if (category < 15) {
            Put(static_cast<uint32_t>(category), 4);
        } else {
            Put(0x1E, 5);
        }
        const int32_t bits = diff < 0 ? diff + (1 << category) - 1 : diff;
        Put(static_cast<uint32_t>(bits), category);
    }
    void PadWithOnes() {
        if (count_ > 0) Put((1u << (8 - count_)) - 1, 8 - count_);
    }

private:
    std::vector<uint8_t>& out_;
    uint64_t acc_ = 0;
    int count_ = 0;
};

// The decoding tables of a scan's table slots.
struct Tables {
    std::array<const Table*, 4> dc{}, ac{};
};

// The decoding tables built on one thread, kept for the files after it: most files of a scan
// carry the same few Huffman tables (the standard ones, or an encoder's or a camera's own), and
// building one costs more than the lean pass over a small picture.
class TableCache {
public:
    // How many tables of each kind (DC, AC) are kept.
    static constexpr size_t kKept = 8;

    // The decoding table of `definition` (BuildTable's), built unless one built from the same
    // bytes is kept; nullptr when BuildTable declines it. With `multiSymbol` the table has its
    // multi-symbol lookup. It stays valid for at least the next kKept - 1 calls: a scan's
    // four slots of each kind fit at once.
    const Table* Get(const HuffmanTableDefinition& definition, bool isDc, bool multiSymbol);

private:
    struct Entry {
        HuffmanTableDefinition source;
        bool multiSymbol = false;
        uint64_t lastUse = 0;  // 0: empty
        std::unique_ptr<Table> table;
    };
    std::array<Entry, kKept> dc_, ac_;
    uint64_t clock_ = 0;
};

// The calling thread's tables.
TableCache& ThreadTableCache();

// Whether a lean pass over `entropyBytes` of scan data repays the multi-symbol lookup of its AC
// tables.
inline bool WorthMultiSymbol(size_t entropyBytes) { return entropyBytes >= kMultiSymbolFrom; }

struct McuLayout {
    int blocks = 0;
    std::array<int, kMaxBlocksInMcu> component{};
    size_t perRow = 0, rows = 0;
    int rowHeight = 8;
};

McuLayout LayOutMcus(const Layout& L);

inline void Append(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace velbrin::jpeglean
