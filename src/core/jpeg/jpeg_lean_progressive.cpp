#include "jpeg/jpeg_lean_progressive.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <memory>

#include "base/errors.h"
#include "formats/byte_reader.h"
#include "jpeg/jpeg_entropy.h"

namespace velbrin::jpeglean {

namespace {

constexpr int kCoefficients = 64;
constexpr int kMaxPointTransform = 13;  // libjpeg's limit for Al
// The non-zero masks take 8 bytes a block where libjpeg's coefficients take 128; beyond this
// the pass declines whatever the memory cap (a picture libjpeg could only hold in 2 GiB).
constexpr uint64_t kMaxMaskBytes = uint64_t{128} << 20;
// What libjpeg allocates before it sizes its coefficient buffer (tables, row buffers, the
// quantizer), bounded generously: a fixed part and a part a column and component.
constexpr uint64_t kLibjpegFixedBytes = uint64_t{4} << 20;
constexpr uint64_t kLibjpegBytesPerColumn = 512;

// One component's blocks, as libjpeg's coefficient buffer lays them out (whole MCUs).
struct Plane {
    size_t padWidth = 0, padHeight = 0;
    size_t width = 0, height = 0;   // the blocks a scan of this component alone covers
    size_t keptFrom = 0;            // block rows from here on are kept whole
    std::vector<uint64_t> nonzero;  // per block: bit k set when zigzag coefficient k is not 0
    std::vector<int16_t> coef;      // rows [keptFrom, padHeight): 64 a block, in zigzag order
    // libjpeg's coef_bits: -1 before any scan of a coefficient, then the Al of the last one.
    std::array<int, kCoefficients> bits{};

    uint64_t* Mask(size_t bx, size_t by) { return &nonzero[by * padWidth + bx]; }
    int16_t* Coef(size_t bx, size_t by) {
        return &coef[((by - keptFrom) * padWidth + bx) * kCoefficients];
    }
};

struct ScanInfo {
    int count = 0;
    std::array<int, kMaxComponents> comp{};  // frame indices, in frame order
    std::array<int, kMaxComponents> dcTable{}, acTable{};
    int ss = 0, se = 0, ah = 0, al = 0;
};

enum class Kind { kDcFirst, kDcRefine, kAcFirst, kAcRefine };

// A first AC scan's symbols with their extra bits, in one look-up over kLutBits bits. Bits 0-7:
// the bits taken; 8-15: how far the index moves to the coefficient (run + 1), 16 for a run of 16
// zeros, 0 for the end of the block; 16-31: the coefficient as libjpeg stores it, shifted by Al.
// 0 when the symbol and its bits do not fit, or it is an end-of-band run: the slow way.
using AcFirstLut = std::array<uint32_t, 1 << kLutBits>;

struct ScanState {
    ScanInfo scan;
    std::array<const Table*, kMaxComponents> dc{};  // by place in the scan
    const Table* ac = nullptr;
    const AcFirstLut* acFirst = nullptr;
    std::array<int32_t, kMaxComponents> pred{};  // by place in the scan
    uint32_t eobrun = 0;
    int restartInterval = 0;
    int restartsToGo = 0;
    int nextRestart = 0;
};

void BuildAcFirstLut(const Table& t, int al, AcFirstLut& lut) {
    for (uint32_t i = 0; i < lut.size(); ++i) {
        lut[i] = 0;
        const uint16_t f = t.first[i];
        if (f == 0) continue;
        const int len = f >> 8, sym = f & 0xFF, run = sym >> 4, size = sym & 15;
        if (size == 0) {
            if (run == 15) lut[i] = static_cast<uint32_t>(len) | 16u << 8;
            if (run == 0) lut[i] = static_cast<uint32_t>(len);
            continue;
        }
        if (len + size > kLutBits) continue;
        const uint32_t x = (i >> (kLutBits - len - size)) & ((1u << size) - 1);
        const auto value = static_cast<int16_t>(static_cast<uint32_t>(Extend(x, size)) << al);
        if (value == 0) continue;  // shifted out of 16 bits: the slow way declines it
        lut[i] = static_cast<uint32_t>(len + size) | static_cast<uint32_t>(run + 1) << 8 |
                 static_cast<uint32_t>(static_cast<uint16_t>(value)) << 16;
    }
}

// Bits [from, to) of a mask, 0 <= from, to <= 64.
inline uint64_t Range(int from, int to) {
    if (from >= to) return 0;
    const uint64_t below = to >= 64 ? ~uint64_t{0} : (uint64_t{1} << to) - 1;
    return below & (~uint64_t{0} << from);
}

inline void SkipBits(BitReader& b, int n) {
    while (n > 0) {
        b.Ensure32();
        const int step = std::min(n, 32);
        b.Skip(step);
        n -= step;
    }
}

// The correction bits of the non-zero coefficients in `which`, applied as libjpeg applies them.
inline void Correct(BitReader& b, uint64_t which, int16_t* coef, int p1) {
    while (which != 0) {
        const int k = std::countr_zero(which);
        which &= which - 1;
        b.Ensure32();
        if (b.Peek(1) != 0 && (coef[k] & p1) == 0) {
            coef[k] = static_cast<int16_t>(coef[k] + (coef[k] >= 0 ? p1 : -p1));
        }
        b.Skip(1);
    }
}

template <bool kWhole>
inline bool DcFirstBlock(ScanState& st, int place, BitReader& b, int16_t* coef) {
    const Table& t = *st.dc[place];
    b.Ensure32();
    int32_t diff = 0;
    const uint32_t e = t.dcValue[b.Peek(kDcLutBits)];
    if (e != 0) {
        b.Skip(static_cast<int>(e >> 16));
        diff = static_cast<int16_t>(e & 0xFFFF);
    } else {
        int len = 0, size = 0;
        if (!DecodeSymbol(t, b, &len, &size)) return false;
        b.Skip(len);
        diff = Extend(b.Peek(size), size);
        b.Skip(size);
    }
    int32_t& pred = st.pred[place];
    pred += diff;
    // Far beyond any 8-bit picture's DC values; libjpeg stops on an overflow of its int.
    if (pred > 32767 || pred < -32767) return false;
    if constexpr (kWhole) {
        coef[0] = static_cast<int16_t>(static_cast<uint32_t>(pred) << st.scan.al);
    }
    return true;
}

inline void DcRefineBlock(const ScanState& st, BitReader& b, int16_t* coef) {
    b.Ensure32();
    if (b.Peek(1) != 0) coef[0] = static_cast<int16_t>(coef[0] | (1 << st.scan.al));
    b.Skip(1);
}

template <bool kWhole>
inline bool AcFirstBlock(ScanState& st, BitReader& b, uint64_t* mask, int16_t* coef) {
    if (st.eobrun > 0) {
        --st.eobrun;
        return true;
    }
    const int se = st.scan.se;
    const AcFirstLut& lut = *st.acFirst;
    uint64_t nz = *mask;
    int k = st.scan.ss;
    while (k <= se) {
        b.Ensure32();
        const uint32_t e = lut[b.Peek(kLutBits)];
        if (e != 0) {
            b.Skip(static_cast<int>(e & 0xFF));
            const int advance = static_cast<int>((e >> 8) & 0xFF);
            if (advance == 0) break;  // end of block
            const auto value = static_cast<int16_t>(e >> 16);
            if (value == 0) {
                k += 16;
                continue;
            }
            k += advance - 1;
            if (k > se) return false;  // past the band: libjpeg would store it elsewhere
            nz |= uint64_t{1} << k;
            if constexpr (kWhole) coef[k] = value;
            ++k;
            continue;
        }
        int len = 0, sym = 0;
        if (!DecodeSymbol(*st.ac, b, &len, &sym)) return false;
        b.Skip(len);
        const int run = sym >> 4, size = sym & 15;
        if (size != 0) {
            k += run;
            if (k > se) return false;
            const auto value = static_cast<int16_t>(
                static_cast<uint32_t>(Extend(b.Peek(size), size)) << st.scan.al);
            b.Skip(size);
            if (value == 0) return false;  // a coefficient shifted out of 16 bits
            nz |= uint64_t{1} << k;
            if constexpr (kWhole) coef[k] = value;
            ++k;
        } else if (run == 15) {
            k += 16;
        } else {
            // An end-of-band run: this block and the next ones.
            uint32_t eobrun = 1u << run;
            if (run != 0) {
                eobrun += b.Peek(run);
                b.Skip(run);
            }
            st.eobrun = eobrun - 1;
            break;
        }
    }
    *mask = nz;
    return true;
}

template <bool kWhole>
inline bool AcRefineBlock(ScanState& st, BitReader& b, uint64_t* mask, int16_t* coef) {
    const int se = st.scan.se;
    const int p1 = 1 << st.scan.al;
    uint64_t nz = *mask;
    int k = st.scan.ss;
    const auto corrections = [&](uint64_t which) {
        if constexpr (kWhole) {
            Correct(b, which, coef, p1);
        } else {
            SkipBits(b, std::popcount(which));
        }
    };
    if (st.eobrun == 0) {
        while (k <= se) {
            b.Ensure32();
            int len = 0, sym = 0;
            if (!DecodeSymbol(*st.ac, b, &len, &sym)) return false;
            b.Skip(len);
            const int run = sym >> 4, size = sym & 15;
            bool negative = false;
            if (size != 0) {
                if (size != 1) return false;  // libjpeg warns of a bad code
                negative = b.Peek(1) == 0;
                b.Skip(1);
            } else if (run != 15) {
                st.eobrun = 1u << run;
                if (run != 0) {
                    st.eobrun += b.Peek(run);
                    b.Skip(run);
                }
                break;
            }
            // Past the non-zero coefficients (each with its correction bit) and `run` zero ones,
            // to the next zero one: the new coefficient's place, or the end of a zero run.
            uint64_t zeros = ~nz & Range(k, se + 1);
            for (int i = 0; i < run && zeros != 0; ++i) zeros &= zeros - 1;
            const int target = zeros != 0 ? std::countr_zero(zeros) : se + 1;
            corrections(nz & Range(k, target));
            k = target;
            if (size != 0) {
                if (k > se) return false;  // past the band: libjpeg would store it elsewhere
                nz |= uint64_t{1} << k;
                if constexpr (kWhole) coef[k] = static_cast<int16_t>(negative ? -p1 : p1);
            }
            ++k;
        }
    }
    if (st.eobrun > 0) {
        corrections(nz & Range(k, se + 1));
        --st.eobrun;
    }
    *mask = nz;
    return true;
}

// Before each MCU: the restart marker due there, which resets the predictions and the run.
inline bool Restart(ScanState& st, BitReader& b) {
    if (st.restartInterval == 0) return true;
    if (st.restartsToGo == 0) {
        if (b.Overrun() || b.MarkerAfterData() != kMarkerRst0 + st.nextRestart) return false;
        b.RestartAfterMarker();
        st.pred.fill(0);
        st.eobrun = 0;
        st.nextRestart = (st.nextRestart + 1) & 7;
        st.restartsToGo = st.restartInterval;
    }
    --st.restartsToGo;
    return true;
}

struct Picture {
    Layout layout;
    McuLayout mcus;
    std::array<Plane, kMaxComponents> planes;
    size_t firstRow = 0;  // the first MCU row kept whole
};

// One block row of a scan of one component.
template <Kind kKind, bool kWhole>
bool DecodeBlockRow(Plane& pl, ScanState& state, BitReader& reader, size_t by) {
    // The reader and the scan's state as locals, which the compiler keeps in registers: through
    // the references, the masks written in the loop could be taken for them. (On a false return
    // the pass declines, and neither matters any more.)
    BitReader b = reader;
    ScanState st = state;
    for (size_t bx = 0; bx < pl.width; ++bx) {
        if (!Restart(st, b)) return false;
        uint64_t* mask = pl.Mask(bx, by);
        int16_t* coef = kWhole ? pl.Coef(bx, by) : nullptr;
        if constexpr (kKind == Kind::kDcFirst) {
            if (!DcFirstBlock<kWhole>(st, 0, b, coef)) return false;
        } else if constexpr (kKind == Kind::kDcRefine) {
            if constexpr (kWhole) {
                DcRefineBlock(st, b, coef);
            } else {
                b.Ensure32();
                b.Skip(1);
            }
        } else if constexpr (kKind == Kind::kAcFirst) {
            if (!AcFirstBlock<kWhole>(st, b, mask, coef)) return false;
        } else {
            if (!AcRefineBlock<kWhole>(st, b, mask, coef)) return false;
        }
    }
    reader = b;
    state = st;
    return !b.Overrun();
}

// One MCU row of an interleaved (DC) scan.
template <Kind kKind, bool kWhole>
bool DecodeMcuRow(Picture& p, ScanState& st, BitReader& b, size_t my) {
    int blocks = 0;
    for (int place = 0; place < st.scan.count; ++place) {
        const Component& c = p.layout.comp[st.scan.comp[place]];
        blocks += c.h * c.v;
    }
    for (size_t mx = 0; mx < p.mcus.perRow; ++mx) {
        if (!Restart(st, b)) return false;
        if constexpr (kKind == Kind::kDcRefine && !kWhole) {
            b.Ensure32();
            b.Skip(blocks);
            continue;
        }
        for (int place = 0; place < st.scan.count; ++place) {
            const int ci = st.scan.comp[place];
            const Component& c = p.layout.comp[ci];
            Plane& pl = p.planes[ci];
            for (int y = 0; y < c.v; ++y) {
                for (int x = 0; x < c.h; ++x) {
                    const size_t bx = mx * static_cast<size_t>(c.h) + static_cast<size_t>(x);
                    const size_t by = my * static_cast<size_t>(c.v) + static_cast<size_t>(y);
                    int16_t* coef = kWhole ? pl.Coef(bx, by) : nullptr;
                    if constexpr (kKind == Kind::kDcFirst) {
                        if (!DcFirstBlock<kWhole>(st, place, b, coef)) return false;
                    } else {
                        DcRefineBlock(st, b, coef);
                    }
                }
            }
        }
    }
    return !b.Overrun();
}

template <Kind kKind>
bool DecodeScan(Picture& p, ScanState& st, BitReader& b) {
    if (st.scan.count == 1) {
        Plane& pl = p.planes[st.scan.comp[0]];
        for (size_t by = 0; by < pl.height; ++by) {
            const bool ok = by >= pl.keptFrom ? DecodeBlockRow<kKind, true>(pl, st, b, by)
                                              : DecodeBlockRow<kKind, false>(pl, st, b, by);
            if (!ok) return false;
        }
        return true;
    }
    if constexpr (kKind == Kind::kDcFirst || kKind == Kind::kDcRefine) {
        for (size_t my = 0; my < p.mcus.rows; ++my) {
            const bool ok = my >= p.firstRow ? DecodeMcuRow<kKind, true>(p, st, b, my)
                                             : DecodeMcuRow<kKind, false>(p, st, b, my);
            if (!ok) return false;
        }
        return true;
    }
    return false;  // AC scans hold one component
}

// The markers up to the first scan header (ReadMarkersToScan). Leaves sosAt at the first scan
// header's marker.
bool ReadHead(std::span<const uint8_t> jpeg, Layout& L, size_t* frameAt) {
    ByteReader r(jpeg);
    return ReadMarkersToScan(r, L, true, frameAt);
}

// A scan header after its marker, with libjpeg's checks of the scan's parameters (an error
// there) and of the progression (a warning), and the tables it uses built.
bool ReadScan(ByteReader& r, Picture& p, TableCache& cache, AcFirstLut& lut, ScanState& st) {
    Layout& L = p.layout;
    ScanInfo& s = st.scan;
    size_t payload = 0;
    if (!SegmentLength(r, &payload)) return false;
    s.count = r.u8();
    if (s.count < 1 || s.count > L.components || payload != 4 + 2 * static_cast<size_t>(s.count)) {
        return false;
    }
    int last = -1;
    for (int place = 0; place < s.count; ++place) {
        const uint8_t id = r.u8(), tables = r.u8();
        int c = 0;
        while (c < L.components && L.comp[c].id != id) ++c;
        if (c == L.components || c <= last) return false;  // unknown, repeated or out of order
        last = c;
        s.comp[place] = c;
        s.dcTable[place] = tables >> 4;
        s.acTable[place] = tables & 15;
    }
    s.ss = r.u8();
    s.se = r.u8();
    const uint8_t ahal = r.u8();
    s.ah = ahal >> 4;
    s.al = ahal & 15;
    const bool dcBand = s.ss == 0;
    if (dcBand ? s.se != 0 : (s.ss > s.se || s.se >= kCoefficients || s.count != 1)) return false;
    if (s.ah != 0 && s.al != s.ah - 1) return false;
    if (s.al > kMaxPointTransform) return false;
    for (int place = 0; place < s.count; ++place) {
        Plane& pl = p.planes[s.comp[place]];
        if (!dcBand && pl.bits[0] < 0) return false;  // AC before DC
        for (int k = s.ss; k <= s.se; ++k) {
            // A first scan of coefficients not yet sent, or the refinement of the bit sent last.
            if (s.ah == 0 ? pl.bits[k] != -1 : pl.bits[k] != s.ah) return false;
            pl.bits[k] = s.al;
        }
        if (dcBand && s.ah == 0) {
            const int table = s.dcTable[place];
            if (table >= 4 || !L.dc[table].defined) return false;
            st.dc[place] = cache.Get(L.dc[table], true, false);
            if (st.dc[place] == nullptr) return false;
        } else if (!dcBand) {
            const int table = s.acTable[place];
            if (table >= 4 || !L.ac[table].defined) return false;
            // The progressive pass decodes AC symbols one at a time.
            st.ac = cache.Get(L.ac[table], false, false);
            if (st.ac == nullptr) return false;
            if (s.ah == 0) {
                BuildAcFirstLut(*st.ac, s.al, lut);
                st.acFirst = &lut;
            }
        }
    }
    return true;
}

// The refinement scans count bits in masks: on processors with the instructions for that
// (x86-64-v3: popcnt, tzcnt and more) the decoding runs as code built for them.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VELBRIN_SCAN_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define VELBRIN_SCAN_CLONES
#endif

VELBRIN_SCAN_CLONES __attribute__((flatten)) bool DecodeOneScan(Picture& p, ScanState& st,
                                                                BitReader& b) {
    const bool dcBand = st.scan.ss == 0;
    const bool first = st.scan.ah == 0;
    if (dcBand) {
        return first ? DecodeScan<Kind::kDcFirst>(p, st, b) : DecodeScan<Kind::kDcRefine>(p, st, b);
    }
    return first ? DecodeScan<Kind::kAcFirst>(p, st, b) : DecodeScan<Kind::kAcRefine>(p, st, b);
}

// The hand-over's Huffman tables, one segment: DC table 0 with every category (as
// BitWriter::PutDc codes them), AC table 0 with every symbol at 8 bits, its code its place in
// the list.
constexpr int kAcSymbols = 2 + 16 * 15;  // end of block, 16 zeros, run 0-15 with size 1-15

std::array<uint8_t, kAcSymbols> AcSymbols() {
    std::array<uint8_t, kAcSymbols> symbols{};
    int n = 0;
    symbols[n++] = 0x00;
    symbols[n++] = 0xF0;
    for (int run = 0; run < 16; ++run) {
        for (int size = 1; size < 16; ++size) {
            symbols[n++] = static_cast<uint8_t>(run << 4 | size);
        }
    }
    return symbols;
}

void AppendTables(std::vector<uint8_t>& out, const std::array<uint8_t, kAcSymbols>& symbols) {
    constexpr int kLength = 2 + (1 + 16 + 16) + (1 + 16 + kAcSymbols);
    const uint8_t head[] = {0xFF, kMarkerDht, kLength >> 8, kLength & 0xFF};
    Append(out, head);
    // DC: 15 codes of 4 bits (categories 0-14), one of 5 bits (15).
    const uint8_t dc[] = {0x00, 0, 0, 0, 15, 1, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0, 0,
                          0,    1, 2, 3, 4,  5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    Append(out, dc);
    const uint8_t ac[] = {0x10, 0, 0, 0, 0, 0, 0, 0, kAcSymbols, 0, 0, 0, 0, 0, 0, 0, 0};
    Append(out, ac);
    Append(out, symbols);
}

// One block in the hand-over's tables: the DC as the difference to the last one of its
// component, the AC coefficients run-length coded. False for a coefficient a sequential scan
// cannot code (-32768, or a DC difference beyond 15 bits).
bool PutBlock(const int16_t* coef, int16_t* lastDc, const std::array<uint8_t, 256>& acCode,
              BitWriter& w) {
    const int32_t diff = int32_t{coef[0]} - *lastDc;
    if (diff > 32767 || diff < -32767) return false;
    *lastDc = coef[0];
    w.PutDc(diff);
    int run = 0;
    for (int k = 1; k < kCoefficients; ++k) {
        const int32_t v = coef[k];
        if (v == 0) {
            ++run;
            continue;
        }
        for (; run >= 16; run -= 16) w.Put(acCode[0xF0], 8);
        const uint32_t magnitude = static_cast<uint32_t>(v < 0 ? -v : v);
        const int size = static_cast<int>(std::bit_width(magnitude));
        if (size > 15) return false;
        w.Put(acCode[static_cast<size_t>(run << 4 | size)], 8);
        w.Put(static_cast<uint32_t>(v < 0 ? v + (1 << size) - 1 : v), size);
        run = 0;
    }
    if (run > 0) w.Put(acCode[0x00], 8);
    return true;
}

bool WriteHandOver(std::span<const uint8_t> jpeg, Picture& p, size_t frameAt,
                   std::vector<uint8_t>& handOver) {
    const Layout& L = p.layout;
    const McuLayout& m = p.mcus;
    const int handOverHeight = L.height - static_cast<int>(p.firstRow) * m.rowHeight;
    handOver.clear();
    Append(handOver, jpeg.first(L.sosAt));
    handOver[frameAt + 1] = kMarkerSof1;  // one sequential scan
    handOver[L.heightAt] = static_cast<uint8_t>(handOverHeight >> 8);
    handOver[L.heightAt + 1] = static_cast<uint8_t>(handOverHeight & 0xFF);
    for (int i = 0; i < L.driCount; ++i) {
        handOver[L.driAt[i] + 4] = 0;  // no restart markers in the hand-over
        handOver[L.driAt[i] + 5] = 0;
    }
    const std::array<uint8_t, kAcSymbols> symbols = AcSymbols();
    std::array<uint8_t, 256> acCode{};
    for (int i = 0; i < kAcSymbols; ++i) acCode[symbols[i]] = static_cast<uint8_t>(i);
    AppendTables(handOver, symbols);
    const uint8_t sos[] = {0xFF, kMarkerSos, 0, static_cast<uint8_t>(6 + 2 * L.components),
                           static_cast<uint8_t>(L.components)};
    Append(handOver, sos);
    for (int c = 0; c < L.components; ++c) {
        const uint8_t component[] = {static_cast<uint8_t>(L.comp[c].id), 0x00};
        Append(handOver, component);
    }
    const uint8_t spectrum[] = {0, 63, 0};
    Append(handOver, spectrum);

    BitWriter w(handOver);
    std::array<int16_t, kMaxComponents> lastDc{};
    if (L.components == 1) {
        Plane& pl = p.planes[0];
        for (size_t by = pl.keptFrom; by < pl.height; ++by) {
            for (size_t bx = 0; bx < pl.width; ++bx) {
                if (!PutBlock(pl.Coef(bx, by), &lastDc[0], acCode, w)) return false;
            }
        }
    } else {
        for (size_t my = p.firstRow; my < m.rows; ++my) {
            for (size_t mx = 0; mx < m.perRow; ++mx) {
                for (int c = 0; c < L.components; ++c) {
                    const Component& comp = L.comp[c];
                    for (int y = 0; y < comp.v; ++y) {
                        for (int x = 0; x < comp.h; ++x) {
                            const size_t bx = mx * static_cast<size_t>(comp.h) + x;
                            const size_t by = my * static_cast<size_t>(comp.v) + y;
                            if (!PutBlock(p.planes[c].Coef(bx, by), &lastDc[c], acCode, w)) {
                                return false;
                            }
                        }
                    }
                }
            }
        }
    }
    w.PadWithOnes();
    const uint8_t end[] = {0xFF, kMarkerEoi};
    Append(handOver, end);
    return true;
}

// Sets up the planes; false when the picture is too large for the pass or for libjpeg's cap.
bool LayOutPlanes(Picture& p, size_t rowsFromBottom, long maxMemoryToUse) {
    const Layout& L = p.layout;
    const McuLayout& m = p.mcus;
    int hMax = 1, vMax = 1;
    for (int c = 0; c < L.components; ++c) {
        hMax = std::max(hMax, L.comp[c].h);
        vMax = std::max(vMax, L.comp[c].v);
    }
    uint64_t blocks = 0;
    for (int c = 0; c < L.components; ++c) {
        Plane& pl = p.planes[c];
        const Component& comp = L.comp[c];
        pl.padWidth = m.perRow * static_cast<size_t>(comp.h);
        pl.padHeight = m.rows * static_cast<size_t>(comp.v);
        const size_t blockColumns = 8 * static_cast<size_t>(hMax);
        const size_t blockRows = 8 * static_cast<size_t>(vMax);
        pl.width = (static_cast<size_t>(L.width) * comp.h + blockColumns - 1) / blockColumns;
        pl.height = (static_cast<size_t>(L.height) * comp.v + blockRows - 1) / blockRows;
        blocks += uint64_t{pl.padWidth} * pl.padHeight;
    }
    // libjpeg sizes its coefficient buffer, the same blocks at 128 bytes each, against its cap
    // after its other buffers: the pass takes only pictures that fit with room to spare.
    const uint64_t columns = uint64_t{m.perRow} * 8 * static_cast<uint64_t>(hMax);
    const uint64_t libjpegNeeds =
        blocks * 128 + kLibjpegFixedBytes + kLibjpegBytesPerColumn * columns * L.components;
    if (maxMemoryToUse > 0) {
        if (libjpegNeeds > static_cast<uint64_t>(maxMemoryToUse)) return false;
    } else if (std::getenv("JPEGMEM") != nullptr) {
        return false;  // libjpeg's own cap from the environment
    }
    if (blocks * sizeof(uint64_t) > kMaxMaskBytes) return false;

    // The MCU rows kept whole: those holding the inspected rows, and the one above them, from
    // which the upsampling of their top rows takes its context.
    const size_t rows = std::clamp<size_t>(rowsFromBottom, 1, static_cast<size_t>(L.height));
    const size_t firstNeeded = (static_cast<size_t>(L.height) - rows) / m.rowHeight;
    p.firstRow = firstNeeded > 0 ? firstNeeded - 1 : 0;
    for (int c = 0; c < L.components; ++c) {
        Plane& pl = p.planes[c];
        pl.keptFrom = p.firstRow * static_cast<size_t>(L.comp[c].v);
        pl.nonzero.assign(pl.padWidth * pl.padHeight, 0);
        pl.coef.assign((pl.padHeight - pl.keptFrom) * pl.padWidth * kCoefficients, 0);
        pl.bits.fill(-1);
    }
    return true;
}

}  // namespace

bool BuildProgressiveBottomHandOver(std::span<const uint8_t> jpeg, size_t rowsFromBottom,
                                    long maxMemoryToUse, std::vector<uint8_t>& handOver) {
    if (!HasEndMarkerNearEnd(jpeg)) return false;
    auto p = std::make_unique<Picture>();
    size_t frameAt = 0;
    try {
        if (!ReadHead(jpeg, p->layout, &frameAt)) return false;
    } catch (const EReadError&) {
        return false;  // the headers run past the end
    }
    p->mcus = LayOutMcus(p->layout);
    if (p->mcus.blocks > kMaxBlocksInMcu) return false;
    if (!LayOutPlanes(*p, rowsFromBottom, maxMemoryToUse)) return false;

    TableCache& tables = ThreadTableCache();
    thread_local std::unique_ptr<AcFirstLut> lut;
    if (!lut) lut = std::make_unique<AcFirstLut>();
    int restartInterval = p->layout.restartInterval;
    size_t at = p->layout.sosAt;
    try {
        // Every scan, and between them only Huffman tables, restart intervals and comments.
        for (;;) {
            ByteReader r(jpeg.subspan(at));
            if (r.u8() != 0xFF) return false;
            const uint8_t marker = r.u8();
            size_t payload = 0;
            if (marker == kMarkerEoi) break;
            if (marker == kMarkerSos) {
                ScanState st;
                if (!ReadScan(r, *p, tables, *lut, st)) return false;
                st.restartInterval = restartInterval;
                st.restartsToGo = restartInterval;
                BitReader b;
                b.pos = jpeg.data() + at + r.position();
                b.end = jpeg.data() + jpeg.size();
                if (!DecodeOneScan(*p, st, b) || b.Overrun()) return false;
                // The data must end at a marker (a restart marker there is out of place).
                const uint8_t next = b.MarkerAfterData();
                if (next == 0 || (next >= kMarkerRst0 && next <= kMarkerRst7)) return false;
                at = static_cast<size_t>(b.pos - jpeg.data());
                continue;
            }
            if (marker == kMarkerDht) {
                if (!ReadHuffmanTables(r, p->layout)) return false;
            } else if (marker == kMarkerDri) {
                if (!SegmentLength(r, &payload) || payload != 2) return false;
                restartInterval = ReadU16be(r);
            } else if (marker == kMarkerCom) {
                if (!SegmentLength(r, &payload)) return false;
                r.readExact(payload);
            } else {
                return false;  // a frame, quantization tables, DNL, anything unusual
            }
            at += r.position();
        }
    } catch (const EReadError&) {
        return false;  // a segment runs past the end
    }
    // Every coefficient of every component complete: libjpeg then smooths no block.
    for (int c = 0; c < p->layout.components; ++c) {
        for (const int bits : p->planes[c].bits) {
            if (bits != 0) return false;
        }
    }
    return WriteHandOver(jpeg, *p, frameAt, handOver);
}

}  // namespace velbrin::jpeglean
