/*
 * Turns byte strings into text for display or editing, by two routes. VisibleName goes one way: it
 * replaces controls, line separators and invalid bytes, so the name can't be recovered from its
 * result. BytesToEscapedUtf16 and EscapedUtf16ToBytes form a round trip that carries each invalid
 * byte as a lone surrogate. Both routes decode with ForEachUtf8, which passes valid sequences to
 * one callback and stray bytes to the other.
 */
#include "names/display_name.h"

#include "base/text.h"

namespace velbrin {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Does not check for surrogates, which would come out as invalid UTF-8; EscapedUtf16ToBytes
// filters them out before calling.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void AppendHex(std::string& out, const char* prefix, char32_t value, int digits) {
    static const char kHex[] = "0123456789abcdef";
    out += prefix;
    // Works from the highest digit down and keeps leading zeros: 0x85 with four digits gives 0085.
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

}  // namespace

std::string VisibleName(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    ForEachUtf8(
        bytes,
        [&](char32_t c, std::string_view sequence) {
            if (c < 0x20 || c == 0x7F) {
                if (const char* escape = CEscape(c)) {
                    out += escape;
                } else {
                    AppendHex(out, "\\x", c, 2);
                }
            } else if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
                AppendHex(out, "\\u", c, 4);
            } else {
                out.append(sequence);
            }
        },
        [&](unsigned char) { out += kReplacement; });
    return out;
}

std::u16string BytesToEscapedUtf16(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    ForEachUtf8(
        bytes,
        [&](char32_t c, std::string_view) {
            if (c < 0x10000) {
                out += static_cast<char16_t>(c);
            } else {
                // Ten bits go into each half: U+1F600 leaves 0xF600, whose upper bits 0x3D give
                // D83D and lower bits 0x200 give DE00.
                out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
                out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
            }
        },
        [&](unsigned char byte) { out += static_cast<char16_t>(0xDC00 + byte); });
    return out;
}

std::string EscapedUtf16ToBytes(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        // Pairs must be tested before escaped bytes, since a low half may also lie in DC80..DCFF:
        // D83D DC80 is U+1F480, not a stray byte 0x80.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
            out += static_cast<char>(unit - 0xDC00);
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            out += kReplacement;
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

}  // namespace velbrin
