#include "jpeg/jpeg_entropy.h"

#include <algorithm>
#include <iterator>
#include <memory>

namespace velbrin::jpeglean {

bool HasEndMarkerNearEnd(std::span<const uint8_t> jpeg) {
    const std::span<const uint8_t> end = jpeg.last(std::min(jpeg.size(), kEndMarkerWindow));
    constexpr uint8_t kEndMarker[] = {0xFF, kMarkerEoi};
    return std::search(end.begin(), end.end(), std::begin(kEndMarker), std::end(kEndMarker)) !=
           end.end();
}

uint16_t ReadU16be(ByteReader& r) { return r.u16be(); }

bool SegmentLength(ByteReader& r, size_t* payload) {
    const uint16_t length = ReadU16be(r);
    // The length counts its own two bytes, so 2 means an empty payload and anything less would
    // wrap the subtraction below.
    if (length < 2) return false;
    *payload = length - 2u;
    return true;
}

bool ReadFrame(ByteReader& r, size_t markerAt, Layout& L) {
    size_t payload = 0;
    if (!SegmentLength(r, &payload)) return false;
    if (r.u8() != 8) return false;  // 8-bit samples only
    // Two marker bytes, two length bytes and the precision byte come before the height.
    L.heightAt = markerAt + 5;
    L.height = ReadU16be(r);
    L.width = ReadU16be(r);
    L.components = r.u8();
    if (L.height < 1 || L.height > kMaxDimension || L.width < 1 || L.width > kMaxDimension) {
        return false;
    }
    // Also keeps the loop below inside the four entries of comp.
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

bool ReadHuffmanTables(ByteReader& r, Layout& L) {
    size_t length = 0;
    if (!SegmentLength(r, &length)) return false;
    // A table takes at least 17 bytes, one index byte and 16 counts; a leftover of 1 to 16 bytes
    // ends the loop and fails the final check.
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
        // Must come before the copy: values holds 256 entries, and the symbols may not run past
        // this segment.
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

bool ReadMarkersToScan(ByteReader& r, Layout& L, bool progressive, size_t* frameAt) {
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
            case kMarkerSof2:
                if ((marker == kMarkerSof2) != progressive) return false;
                if (sawFrame || !ReadFrame(r, at, L)) return false;
                sawFrame = true;
                *frameAt = at;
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
                if (!sawFrame) return false;
                L.sosAt = at;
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

bool BuildTable(const HuffmanTableDefinition& definition, bool isDc, bool multiSymbol, Table& t) {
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
    if (!multiSymbol) {
        t.acMulti.fill(0);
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

const Table* TableCache::Get(const HuffmanTableDefinition& definition, bool isDc,
                             bool multiSymbol) {
    std::array<Entry, kKept>& entries = isDc ? dc_ : ac_;
    ++clock_;
    Entry* oldest = &entries[0];
    for (Entry& e : entries) {
        // A DC table has no multi-symbol lookup to lack.
        if (e.lastUse != 0 && e.source == definition && (e.multiSymbol || !multiSymbol || isDc)) {
            e.lastUse = clock_;
            return e.table.get();
        }
        if (e.lastUse < oldest->lastUse) oldest = &e;
    }
    if (!oldest->table) oldest->table = std::make_unique<Table>();
    oldest->lastUse = 0;
    if (!BuildTable(definition, isDc, multiSymbol, *oldest->table)) return nullptr;
    oldest->source = definition;
    oldest->multiSymbol = multiSymbol;
    oldest->lastUse = clock_;
    return oldest->table.get();
}

TableCache& ThreadTableCache() {
    thread_local std::unique_ptr<TableCache> cache;
    if (!cache) cache = std::make_unique<TableCache>();
    return *cache;
}

McuLayout LayOutMcus(const Layout& L) {
    McuLayout m;
    int hMax = 1, vMax = 1;
    for (int c = 0; c < L.components; ++c) {
        hMax = std::max(hMax, L.comp[c].h);
        vMax = std::max(vMax, L.comp[c].v);
        // ReadFrame's sampling rules allow at most 6 blocks, within the array's 10. With 2x2
        // sampling and three components the order is 0, 0, 0, 0, 1, 2.
        for (int i = 0; i < L.comp[c].h * L.comp[c].v; ++i) m.component[m.blocks++] = c;
    }
    m.rowHeight = 8 * vMax;
    const size_t blockColumns = 8 * static_cast<size_t>(hMax);
    // Partial MCUs at the right and bottom edges count as whole ones: a width of 33 with 16-pixel
    // MCUs gives 3.
    m.perRow = (static_cast<size_t>(L.width) + blockColumns - 1) / blockColumns;
    m.rows = (static_cast<size_t>(L.height) + m.rowHeight - 1) / m.rowHeight;
    return m;
}

}  // namespace velbrin::jpeglean
