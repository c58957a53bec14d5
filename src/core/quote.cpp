#include "quote.h"

#include <cstdint>

namespace velbrin {

namespace {

// The code point of the valid UTF-8 sequence at text[i] and its length in *length, or *length 0
// when none starts there. Overlong forms, surrogates and code points above U+10FFFF are not
// valid.
uint32_t DecodeUtf8(std::string_view text, size_t i, size_t* length) {
    const auto byte = [&](size_t k) -> unsigned { return static_cast<unsigned char>(text[k]); };
    const unsigned c = byte(i);
    *length = 0;
    if (c < 0x80) {
        *length = 1;
        return c;
    }
    size_t n = 0;
    uint32_t cp = 0, min = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + n > text.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    *length = n;
    return cp;
}

bool IsControl(uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

void AppendOctal(std::string& out, unsigned char byte) {
    // Always three digits: a digit that follows in the name can never join the escape.
    out += '\\';
    out += static_cast<char>('0' + (byte >> 6));
    out += static_cast<char>('0' + ((byte >> 3) & 7));
    out += static_cast<char>('0' + (byte & 7));
}

}  // namespace

bool NeedsQuoting(std::string_view bytes) {
    if (bytes.substr(0, 2) == "$'") return true;
    for (size_t i = 0; i < bytes.size();) {
        size_t length = 0;
        const uint32_t cp = DecodeUtf8(bytes, i, &length);
        if (length == 0 || IsControl(cp)) return true;
        i += length;
    }
    return false;
}

std::string QuoteName(std::string_view bytes) {
    if (!NeedsQuoting(bytes)) return std::string(bytes);
    std::string out = "$'";
    for (size_t i = 0; i < bytes.size();) {
        size_t length = 0;
        const uint32_t cp = DecodeUtf8(bytes, i, &length);
        if (length == 0) {
            AppendOctal(out, static_cast<unsigned char>(bytes[i]));
            ++i;
            continue;
        }
        if (length > 1 && !IsControl(cp)) {
            out.append(bytes.substr(i, length));
            i += length;
            continue;
        }
        if (length > 1) {  // a C1 control: each of its two bytes
            for (size_t k = 0; k < length; ++k)
                AppendOctal(out, static_cast<unsigned char>(bytes[i + k]));
            i += length;
            continue;
        }
        switch (cp) {
            case '\a':
                out += "\\a";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\v':
                out += "\\v";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\'':
                out += "\\'";
                break;
            default:
                if (IsControl(cp)) {
                    AppendOctal(out, static_cast<unsigned char>(cp));
                } else {
                    out += static_cast<char>(cp);
                }
        }
        ++i;
    }
    out += '\'';
    return out;
}

}  // namespace velbrin
