#include "jpeg/jpeg_lean.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "base/errors.h"
#include "formats/byte_reader.h"
#include "jpeg/jpeg_entropy.h"

namespace velbrin::jpeglean {

namespace {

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

// The markers up to the scan's data (ReadMarkersToScan), then the scan header.
bool ReadLayout(std::span<const uint8_t> jpeg, Layout& L) {
    ByteReader r(jpeg);
    size_t frameAt = 0;
    if (!ReadMarkersToScan(r, L, false, &frameAt) || !ReadScanHeader(r, L)) return false;
    L.entropyAt = r.position();
    return true;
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
        dcOf[i] = t.dc[L.comp[m.component[i]].dcTable];
        acOf[i] = t.ac[L.comp[m.component[i]].acTable];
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

}  // namespace

bool BuildBottomHandOver(std::span<const uint8_t> jpeg, size_t rowsFromBottom,
                         std::vector<uint8_t>& handOver) {
    if (!HasEndMarkerNearEnd(jpeg)) return false;
    Layout L;
    try {
        if (!ReadLayout(jpeg, L)) return false;
    } catch (const EReadError&) {
        return false;  // the headers run past the end
    }
    TableCache& cache = ThreadTableCache();
    const bool multiSymbol = WorthMultiSymbol(jpeg.size() - L.entropyAt);
    Tables t;
    for (int c = 0; c < L.components; ++c) {
        const int dc = L.comp[c].dcTable, ac = L.comp[c].acTable;
        t.dc[dc] = cache.Get(L.dc[dc], true, multiSymbol);
        t.ac[ac] = cache.Get(L.ac[ac], false, multiSymbol);
        if (t.dc[dc] == nullptr || t.ac[ac] == nullptr) return false;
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
