#include "jpeg_lean.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "byte_reader.h"
#include "errors.h"

namespace velbrin::jpeglean {

namespace {

constexpr int kMaxComponents = 4;
constexpr int kMaxBlocksInMcu = 10;   // libjpeg's own limit
constexpr int kMaxDimension = 65500;  // libjpeg refuses larger pictures
constexpr int kLutBits = 12;          // codes and symbols looked up in one step
constexpr int kDcLutBits = 9;         // DC code and extra bits looked up in one step
constexpr int kMaxRestartMarkers = 16;
constexpr size_t kEndMarkerWindow = 4096;  // where an end-of-image marker is looked for
constexpr uint8_t kMarkerSoi = 0xD8, kMarkerSof0 = 0xC0, kMarkerSof1 = 0xC1, kMarkerDht = 0xC4,
                  kMarkerDqt = 0xDB, kMarkerDri = 0xDD, kMarkerSos = 0xDA, kMarkerCom = 0xFE,
                  kMarkerRst0 = 0xD0, kMarkerRst7 = 0xD7, kMarkerDnl = 0xDC, kMarkerEoi = 0xD9;

// The counts and values of a DHT table as the file gave them.
struct HuffmanTableDefinition {
    bool defined = false;
    std::array<uint8_t, 17> counts{};  // counts[l]: codes of length l, 1 <= l <= 16
    std::array<uint8_t, 256> values{};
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

uint16_t ReadU16be(ByteReader& r) {
    const auto b = r.readExact(2);
    return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

// A segment's payload after its two length bytes; false when the length is below 2.
bool SegmentLength(ByteReader& r, size_t* payload) {
    const uint16_t length = ReadU16be(r);
    if (length < 2) return false;
    *payload = length - 2u;
    return true;
}

bool ReadFrame(ByteReader& r, size_t markerAt, Layout& L) {
    size_t payload = 0;
    if (!SegmentLength(r, &payload)) return false;
    if (r.u8() != 8) return false;  // 8-bit samples only
    L.heightAt = markerAt + 5;
    L.height = ReadU16be(r);
    L.width = ReadU16be(r);
    L.components = r.u8();
    if (L.height < 1 || L.height > kMaxDimension || L.width < 1 || L.width > kMaxDimension) {
        return false;
    }
    if (L.components != 1 && L.components != 3 && L.components != 4) return false;
    if (payload != 6 + 3 * static_cast<size_t>(L.components)) return false;
    for (int c = 0; c < L.components; ++c) {
        Component& comp = L.comp[c];
        comp.id = r.u8();
        const uint8_t hv = r.u8();
        comp.h = hv >> 4;
        comp.v = hv & 15;
        r.u8();  // quantization table: libjpeg checks it the same way in the hand-over
        for (int d = 0; d < c; ++d) {
            if (L.comp[d].id == comp.id) return false;
        }
    }
    // The usual sampling: chroma and extra components at 1x1, the first component at 1x1,
    // 2x1, 2x2, 1x2 or 4x1 with three components, at 1x1 otherwise.
    for (int c = 1; c < L.components; ++c) {
        if (L.comp[c].h != 1 || L.comp[c].v != 1) return false;
    }
    const int h = L.comp[0].h, v = L.comp[0].v;
    if (L.components == 3) {
        return (h == 1 && v == 1) || (h == 2 && v == 1) || (h == 2 && v == 2) ||
               (h == 1 && v == 2) || (h == 4 && v == 1);
    }
    return h == 1 && v == 1;
}

// libjpeg's DHT reading: every error it would raise declines.
bool ReadHuffmanTables(ByteReader& r, Layout& L) {
    size_t length = 0;
    if (!SegmentLength(r, &length)) return false;
    while (length > 16) {
        const uint8_t index = r.u8();
        HuffmanTableDefinition definition;
        definition.defined = true;
        size_t count = 0;
        for (int l = 1; l <= 16; ++l) {
            definition.counts[l] = r.u8();
            count += definition.counts[l];
        }
        length -= 17;
        if (count > 256 || count > length) return false;
        const auto values = r.readExact(count);
        std::copy(values.begin(), values.end(), definition.values.begin());
        length -= count;
        if ((index & 0x10) != 0) {
            if ((index & ~0x10) >= 4) return false;
            L.ac[index & 3] = definition;
        } else {
            if (index >= 4) return false;
            L.dc[index] = definition;
        }
    }
    return length == 0;
}

bool ReadScanHeader(ByteReader& r, Layout& L) {
    size_t payload = 0;
    if (!SegmentLength(r, &payload)) return false;
    const int n = r.u8();
    if (n != L.components || payload != 4 + 2 * static_cast<size_t>(n)) return false;
    for (int c = 0; c < n; ++c) {
        if (r.u8() != L.comp[c].id) return false;  // every component, in the frame's order
        const uint8_t tables = r.u8();
        L.comp[c].dcTable = tables >> 4;
        L.comp[c].acTable = tables & 15;
        if (L.comp[c].dcTable >= 4 || L.comp[c].acTable >= 4) return false;
        if (!L.dc[L.comp[c].dcTable].defined || !L.ac[L.comp[c].acTable].defined) return false;
    }
    const uint8_t ss = r.u8(), se = r.u8(), ahal = r.u8();
    return ss == 0 && se == 63 && ahal == 0;
}

// The markers up to the scan's data. Only SOF0/SOF1, DHT, DQT, DRI, APPn and COM may come, each
// right after the one before (no fill bytes, no stray bytes).
bool ReadLayout(std::span<const uint8_t> jpeg, Layout& L) {
    ByteReader r(jpeg);
    if (r.u8() != 0xFF || r.u8() != kMarkerSoi) return false;
    bool sawFrame = false;
    for (;;) {
        const size_t at = r.position();
        if (r.u8() != 0xFF) return false;
        const uint8_t marker = r.u8();
        size_t payload = 0;
        switch (marker) {
            case kMarkerSof0:
            case kMarkerSof1:
                if (sawFrame || !ReadFrame(r, at, L)) return false;
                sawFrame = true;
                break;
            case kMarkerDht:
                if (!ReadHuffmanTables(r, L)) return false;
                break;
            case kMarkerDri:
                if (!SegmentLength(r, &payload) || payload != 2) return false;
                if (L.driCount == kMaxRestartMarkers) return false;
                L.driAt[L.driCount++] = at;
                L.restartInterval = ReadU16be(r);
                break;
            case kMarkerSos:
                if (!sawFrame || !ReadScanHeader(r, L)) return false;
                L.sosAt = at;
                L.entropyAt = r.position();
                return true;
            default:
                if (marker == kMarkerDqt || marker == kMarkerCom ||
                    (marker >= 0xE0 && marker <= 0xEF)) {
                    if (!SegmentLength(r, &payload)) return false;
                    r.readExact(payload);
                    break;
                }
                return false;  // other frame types, DAC, DNL, EOI, RSTn, reserved markers
        }
    }
}

// libjpeg's checks of a table a scan uses (jpeg_make_d_derived_tbl), then the decoding tables.
bool BuildTable(const HuffmanTableDefinition& definition, bool isDc, Table& t) {
    int32_t code = 0;
    int p = 0;
    for (int l = 1; l <= 16; ++l) {
        const int n = definition.counts[l];
        if (n == 0) {
            t.maxcode[l] = -1;
            t.valptr[l] = 0;
        } else {
            t.valptr[l] = p - code;
            t.maxcode[l] = code + n - 1;
        }
        p += n;
        code += n;
        if (code >= (int32_t{1} << l)) return false;  // a code of all ones, or too many codes
        code <<= 1;
    }
    if (p == 0) return false;
    t.values = definition.values;
    if (isDc) {
        for (int i = 0; i < p; ++i) {
            if (definition.values[i] > 15) return false;
        }
    }
    // The code at the front of kLutBits bits, when it is no longer.
    t.first.fill(0);
    for (int l = 1; l <= kLutBits; ++l) {
        if (t.maxcode[l] < 0) continue;
        const int32_t lowest = t.maxcode[l] - definition.counts[l] + 1;
        for (int32_t c = lowest; c <= t.maxcode[l]; ++c) {
            const uint16_t entry = static_cast<uint16_t>(l << 8 | t.values[t.valptr[l] + c]);
            const int spare = kLutBits - l;
            for (int32_t fill = 0; fill < (1 << spare); ++fill) {
                t.first[static_cast<size_t>(c << spare | fill)] = entry;
            }
        }
    }
    auto extend = [](uint32_t x, int s) {
        return x < (1u << (s - 1)) ? static_cast<int32_t>(x) - (1 << s) + 1
                                   : static_cast<int32_t>(x);
    };
    if (isDc) {
        t.dcValue.fill(0);
        for (uint32_t i = 0; i < (1u << kDcLutBits); ++i) {
            const uint16_t f = t.first[i << (kLutBits - kDcLutBits)];
            if (f == 0) continue;
            const int len = f >> 8, s = f & 0xFF;
            if (len + s > kDcLutBits) continue;
            const uint32_t x = (i >> (kDcLutBits - len - s)) & ((1u << s) - 1);
            const int32_t diff = s == 0 ? 0 : extend(x, s);
            t.dcValue[i] = static_cast<uint32_t>(len + s) << 16 | static_cast<uint16_t>(diff);
        }
        return true;
    }
    for (uint32_t i = 0; i < (1u << kLutBits); ++i) {
        int used = 0, advance = 0, symbols = 0;
        bool endOfBlock = false;
        while (used < kLutBits) {
            const uint16_t f = t.first[(i << used) & ((1u << kLutBits) - 1)];
            if (f == 0) break;
            const int len = f >> 8, sym = f & 0xFF;
            const int s = sym & 15, run = sym >> 4;
            if (len > kLutBits - used || used + len + s > kLutBits) break;
            if (s == 0 && run != 15) {
                endOfBlock = true;
                used += len;
                ++symbols;
                break;
            }
            const int step = s != 0 ? run + 1 : 16;
            if (advance + step > 63) break;
            advance += step;
            used += len + s;
            ++symbols;
        }
        if (symbols == 0) {
            t.acMulti[i] = 0;
            continue;
        }
        const uint32_t move = endOfBlock ? 64 : static_cast<uint32_t>(advance);
        const uint32_t limit = static_cast<uint32_t>(endOfBlock ? 63 - advance : 64 - advance);
        t.acMulti[i] = static_cast<uint32_t>(used) | move << 8 | limit << 16;
    }
    return true;
}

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

// Moves *k past the coefficients an AC symbol (run and size) codes; false when the block ends
// there, at its end-of-block symbol or its last coefficient.
inline bool NextCoefficient(int sym, int* k) {
    const int size = sym & 15, run = sym >> 4;
    if (size != 0) {
        *k += run + 1;
    } else if (run == 15) {
        *k += 16;
    } else {
        return false;
    }
    return *k < 64;
}

// One block in the fast way: the DC difference, then the AC symbols skipped several at a time.
inline bool SkipBlock(const Table& dc, const Table& ac, BitReader& b, uint32_t* pred) {
    b.Ensure32();
    const uint32_t e = dc.dcValue[b.Peek(kDcLutBits)];
    if (e != 0) {
        b.Skip(static_cast<int>(e >> 16));
        *pred += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(e & 0xFFFF)));
    } else {
        int len = 0, s = 0;
        if (!DecodeSymbol(dc, b, &len, &s)) return false;
        b.Skip(len);
        *pred += static_cast<uint32_t>(Extend(b.Peek(s), s));
        b.Skip(s);
    }
    int k = 1;
    for (;;) {
        b.Ensure32();
        const uint32_t m = ac.acMulti[b.Peek(kLutBits)];
        if (k <= static_cast<int>(m >> 16)) {
            b.Skip(static_cast<int>(m & 0xFF));
            k += static_cast<int>((m >> 8) & 0xFF);
            if (k >= 64) return true;
            continue;
        }
        int len = 0, sym = 0;
        if (!DecodeSymbol(ac, b, &len, &sym)) return false;
        b.Skip(len + (sym & 15));
        if (!NextCoefficient(sym, &k)) return true;
    }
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

// One block decoded symbol by symbol and written again: the DC as the difference to the
// hand-over's own prediction (which starts at 0 and knows no restarts), the AC bits as they are.
inline bool CopyBlock(const Table& dc, const Table& ac, BitReader& b, uint32_t* pred,
                      int16_t* handOverPred, BitWriter& w) {
    b.Ensure32();
    int len = 0, s = 0;
    if (!DecodeSymbol(dc, b, &len, &s)) return false;
    b.Skip(len);
    *pred += static_cast<uint32_t>(Extend(b.Peek(s), s));
    b.Skip(s);
    // libjpeg keeps the coefficient as a 16-bit value.
    const auto value = static_cast<int16_t>(*pred & 0xFFFF);
    const int32_t diff = int32_t{value} - *handOverPred;
    if (diff > 32767 || diff < -32767) return false;
    *handOverPred = value;
    w.PutDc(diff);
    int k = 1;
    for (;;) {
        b.Ensure32();
        int sym = 0;
        if (!DecodeSymbol(ac, b, &len, &sym)) return false;
        const int bits = len + (sym & 15);
        w.Put(b.Peek(bits), bits);
        b.Skip(bits);
        if (!NextCoefficient(sym, &k)) return true;
    }
}

struct Tables {
    std::array<Table, 4> dc, ac;
};

// The decoding tables, kept per thread: a scan builds them again but faults in no fresh pages.
Tables& ThreadTables() {
    thread_local std::unique_ptr<Tables> tables;
    if (!tables) tables = std::make_unique<Tables>();
    return *tables;
}

struct McuLayout {
    int blocks = 0;
    std::array<int, kMaxBlocksInMcu> component{};
    size_t perRow = 0, rows = 0;
    int rowHeight = 8;
};

McuLayout LayOutMcus(const Layout& L) {
    McuLayout m;
    int hMax = 1, vMax = 1;
    for (int c = 0; c < L.components; ++c) {
        hMax = std::max(hMax, L.comp[c].h);
        vMax = std::max(vMax, L.comp[c].v);
        for (int i = 0; i < L.comp[c].h * L.comp[c].v; ++i) m.component[m.blocks++] = c;
    }
    m.rowHeight = 8 * vMax;
    const size_t blockColumns = 8 * static_cast<size_t>(hMax);
    m.perRow = (static_cast<size_t>(L.width) + blockColumns - 1) / blockColumns;
    m.rows = (static_cast<size_t>(L.height) + m.rowHeight - 1) / m.rowHeight;
    return m;
}

// Decodes MCUs [from, to) of the scan, skipping (kCopy false) or copying them into the
// hand-over. The restart state runs on across calls.
struct ScanState {
    std::array<uint32_t, kMaxComponents> pred{};
    std::array<int16_t, kMaxComponents> handOverPred{};
    int restartsToGo = 0;
    int nextRestart = 0;
};

template <bool kCopy>
bool DecodeMcus(const Layout& L, const McuLayout& m, const Tables& t, BitReader& b, ScanState& st,
                size_t from, size_t to, BitWriter* w) {
    std::array<const Table*, kMaxBlocksInMcu> dcOf{}, acOf{};
    for (int i = 0; i < m.blocks; ++i) {
        dcOf[i] = &t.dc[L.comp[m.component[i]].dcTable];
        acOf[i] = &t.ac[L.comp[m.component[i]].acTable];
    }
    for (size_t mcu = from; mcu < to; ++mcu) {
        if (L.restartInterval != 0) {
            if (st.restartsToGo == 0) {
                if (b.MarkerAfterData() != kMarkerRst0 + st.nextRestart) return false;
                b.RestartAfterMarker();
                st.pred.fill(0);
                st.nextRestart = (st.nextRestart + 1) & 7;
                st.restartsToGo = L.restartInterval;
            }
            --st.restartsToGo;
        }
        for (int i = 0; i < m.blocks; ++i) {
            uint32_t* pred = &st.pred[m.component[i]];
            if constexpr (kCopy) {
                if (!CopyBlock(*dcOf[i], *acOf[i], b, pred, &st.handOverPred[m.component[i]], *w)) {
                    return false;
                }
            } else {
                if (!SkipBlock(*dcOf[i], *acOf[i], b, pred)) return false;
            }
        }
        if (b.Overrun()) return false;
    }
    return true;
}

void Append(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

bool BuildBottomHandOver(std::span<const uint8_t> jpeg, size_t rowsFromBottom,
                         std::vector<uint8_t>& handOver) {
    // A file cut short has no end-of-image marker near its end: it would only run out of data
    // after most of the work, and libjpeg decides it anyway.
    const std::span<const uint8_t> end = jpeg.last(std::min(jpeg.size(), kEndMarkerWindow));
    bool endMarker = false;
    for (size_t i = 0; i + 1 < end.size() && !endMarker; ++i) {
        endMarker = end[i] == 0xFF && end[i + 1] == kMarkerEoi;
    }
    if (!endMarker) return false;
    Layout L;
    try {
        if (!ReadLayout(jpeg, L)) return false;
    } catch (const EReadError&) {
        return false;  // the headers run past the end
    }
    Tables& t = ThreadTables();
    for (int c = 0; c < L.components; ++c) {
        if (!BuildTable(L.dc[L.comp[c].dcTable], true, t.dc[L.comp[c].dcTable]) ||
            !BuildTable(L.ac[L.comp[c].acTable], false, t.ac[L.comp[c].acTable])) {
            return false;
        }
    }
    const McuLayout m = LayOutMcus(L);
    if (m.blocks > kMaxBlocksInMcu) return false;

    // The MCU rows handed over: those holding the inspected rows, and the one above them, from
    // which the upsampling of their top rows takes its context.
    const size_t rows = std::clamp<size_t>(rowsFromBottom, 1, static_cast<size_t>(L.height));
    const size_t firstNeeded = (static_cast<size_t>(L.height) - rows) / m.rowHeight;
    const size_t firstRow = firstNeeded > 0 ? firstNeeded - 1 : 0;
    const size_t firstMcu = firstRow * m.perRow;
    const size_t endMcu = m.rows * m.perRow;
    const int handOverHeight = L.height - static_cast<int>(firstRow) * m.rowHeight;

    BitReader b;
    b.pos = jpeg.data() + L.entropyAt;
    b.end = jpeg.data() + jpeg.size();
    ScanState st;
    st.restartsToGo = L.restartInterval;
    if (!DecodeMcus<false>(L, m, t, b, st, 0, firstMcu, nullptr)) return false;

    handOver.clear();
    handOver.reserve(L.entropyAt + 128 + static_cast<size_t>(b.end - b.pos) * 5 / 4);
    Append(handOver, jpeg.first(L.sosAt));
    handOver[L.heightAt] = static_cast<uint8_t>(handOverHeight >> 8);
    handOver[L.heightAt + 1] = static_cast<uint8_t>(handOverHeight & 0xFF);
    for (int i = 0; i < L.driCount; ++i) {
        handOver[L.driAt[i] + 4] = 0;  // no restart markers in the hand-over
        handOver[L.driAt[i] + 5] = 0;
    }
    // The hand-over's DC tables: every category from 0 to 15, for the differences between the
    // absolute DC values.
    std::array<bool, 4> dcUsed{};
    for (int c = 0; c < L.components; ++c) dcUsed[L.comp[c].dcTable] = true;
    for (int table = 0; table < 4; ++table) {
        if (!dcUsed[table]) continue;
        const uint8_t segment[] = {0xFF, kMarkerDht, 0,  2 + 17 + 16, static_cast<uint8_t>(table),
                                   0,    0,          0,  15,          1,
                                   0,    0,          0,  0,           0,
                                   0,    0,          0,  0,           0,
                                   0,    0,          1,  2,           3,
                                   4,    5,          6,  7,           8,
                                   9,    10,         11, 12,          13,
                                   14,   15};
        static_assert(sizeof segment == 2 + 2 + 17 + 16);
        Append(handOver, segment);
    }
    Append(handOver, jpeg.subspan(L.sosAt, L.entropyAt - L.sosAt));
    BitWriter w(handOver);
    if (!DecodeMcus<true>(L, m, t, b, st, firstMcu, endMcu, &w)) return false;
    w.PadWithOnes();

    // The scan's data must end at a marker that is neither a restart (out of place after the
    // last MCU) nor DNL; libjpeg reads what follows in both files alike.
    const uint8_t next = b.MarkerAfterData();
    if (next == 0 || next == 0xFF || next == kMarkerDnl ||
        (next >= kMarkerRst0 && next <= kMarkerRst7)) {
        return false;
    }
    Append(handOver, jpeg.subspan(static_cast<size_t>(b.pos - jpeg.data())));
    return true;
}

}  // namespace velbrin::jpeglean
