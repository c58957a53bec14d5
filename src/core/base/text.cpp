/*
 * Locale-free text helpers that treat names as raw bytes. Case folding touches ASCII letters
 * alone, so bytes of 0x80 and above compare by their unsigned value. NameLess and
 * EqualsIgnoringCase share one folded comparison, and SortNames puts the same folding into integer
 * keys, so the keyed and plain paths must keep agreeing on it. DecodeUtf8 relies on
 * Utf8SequenceLength for validation and then only gathers bits. The functions share no mutable
 * state.
 */
#include "base/text.h"

#include <algorithm>

namespace velbrin {

namespace {

// Goes through unsigned char so that a byte of 0x80 or more ranks above ASCII whether or not plain
// char is signed.
unsigned char FoldAscii(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

int CompareFolded(std::string_view a, std::string_view b) {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        const unsigned char x = FoldAscii(a[i]);
        const unsigned char y = FoldAscii(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    // With the common part equal, the shorter text comes first: "ab" against "ABC" gives -1.
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

}  // namespace

std::string AsciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string AsciiUpper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

bool NameLess(const std::string& a, const std::string& b) {
    const int folded = CompareFolded(a, b);
    // Names that differ only in case, such as "A.png" and "a.png", fold to 0 and fall through to
    // the byte comparison, so only identical names tie.
    if (folded != 0) return folded < 0;
    return a < b;  // std::char_traits<char> compares bytes as unsigned
}

void SortNames(std::vector<std::string>& names) {
    // Below this many, the keys would cost more than they save.
    constexpr size_t kKeyedFrom = 64;
    if (names.size() < kKeyedFrom) {
        std::sort(names.begin(), names.end(), NameLess);
        return;
    }
    // The folded first bytes, the first in the highest place, and 0 past a short name's end: no
    // byte of a name is 0, so a number that is less means a name that is NameLess, and equal
    // numbers mean names that agree that far.
    struct Keyed {
        uint64_t key;
        size_t index;
    };
    std::vector<Keyed> keyed(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        uint64_t key = 0;
        const std::string& name = names[i];
        for (size_t k = 0; k < 8; ++k) {
            // The zero padding keeps all keys eight bytes wide: "Ab" becomes 0x6162000000000000,
            // below the key of "abc".
            key = (key << 8) | (k < name.size() ? FoldAscii(name[k]) : 0);
        }
        keyed[i] = {key, i};
    }
    // The comparison reads `names` through the index, so the strings must stay where they are
    // until the sort ends; only then are they moved out.
    std::sort(keyed.begin(), keyed.end(), [&names](const Keyed& a, const Keyed& b) {
        return a.key != b.key ? a.key < b.key : NameLess(names[a.index], names[b.index]);
    });
    std::vector<std::string> sorted;
    sorted.reserve(names.size());
    for (const Keyed& k : keyed) sorted.push_back(std::move(names[k.index]));
    names.swap(sorted);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CompareFolded(a, b) == 0;
}

size_t Utf8SequenceLength(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    // The size check comes first, so a sequence cut off by the end of the text counts as invalid
    // and is not read past.
    const auto continuation = [&](size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
        return k < text.size() && byte(k) >= lo && byte(k) <= hi;
    };
    const unsigned c = byte(i);
    if (c < 0x80) return 1;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) return continuation(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        // After 0xE0 a second byte below 0xA0 would be overlong; after 0xED one above 0x9F would
        // encode a surrogate.
        const unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned hi = c == 0xED ? 0x9F : 0xBF;
        return continuation(i + 1, lo, hi) && continuation(i + 2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        // After 0xF0 a second byte below 0x90 would be overlong; after 0xF4 one above 0x8F would
        // pass U+10FFFF.
        const unsigned lo = c == 0xF0 ? 0x90 : 0x80;
        const unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
        return continuation(i + 1, lo, hi) && continuation(i + 2) && continuation(i + 3) ? 4 : 0;
    }
    return 0;
}

uint32_t DecodeUtf8(std::string_view text, size_t i, size_t* length) {
    // Indexed by sequence length: the payload bits of the lead byte. For E2 82 AC the mask 0x0F
    // leaves 2, and the two continuation bytes make it 0x82, then 0x20AC.
    static constexpr unsigned kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    *length = Utf8SequenceLength(text, i);
    if (*length == 0) return 0;
    uint32_t cp = static_cast<unsigned char>(text[i]) & kLeadBits[*length];
    for (size_t k = 1; k < *length; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return cp;
}

std::string JoinPath(const std::string& directory, const std::string& name) {
    // This return also guards back() below, which needs a non-empty string.
    if (directory.empty()) return name;
    // One allocation: a path is made for every listed file.
    std::string path;
    path.reserve(directory.size() + 1 + name.size());
    path.append(directory);
    if (directory.back() != '/') path.push_back('/');
    path.append(name);
    return path;
}

const char* CEscape(char32_t c) {
    switch (c) {
        case '\a':
            return "\\a";
        case '\b':
            return "\\b";
        case '\t':
            return "\\t";
        case '\n':
            return "\\n";
        case '\v':
            return "\\v";
        case '\f':
            return "\\f";
        case '\r':
            return "\\r";
        default:
            return nullptr;
    }
}

std::string GroupedDigits(uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string grouped;
    grouped.reserve(digits.size() + digits.size() / 3);
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where a multiple of three digits remains: for 1840 that is at i = 1,
        // with three left. The i > 0 test keeps 300 from becoming ",300".
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

std::string ReadableByteCount(long long bytes) {
    static const char* const kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    long long whole = bytes, tenths = 0;
    // Each pass recomputes from `bytes`, so rounding does not build up: 1572864 gives 1536 KiB,
    // then 1 MiB with 524288 * 10 / 1048576 = 5 tenths. It stops at TiB, so larger counts stay in
    // TiB; a negative count stays in bytes.
    for (long long scale = 1; unit < 4 && bytes / scale >= 1024; ++unit) {
        scale *= 1024;
        whole = bytes / scale;
        tenths = bytes % scale * 10 / scale;  // rounded down: the cap is never overstated
    }
    std::string text = std::to_string(whole);
    if (tenths != 0) text += "." + std::to_string(tenths);
    return text + " " + kUnits[unit];
}

}  // namespace velbrin
