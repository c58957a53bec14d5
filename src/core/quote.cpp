/*
 * Gives a name a form fit for one line of terminal output. NeedsQuoting decides whether it must
 * change, and QuoteName then walks the bytes with its own index, decoding one sequence at a time.
 * Each branch has to move that index past what it wrote before the next round. A decoded length of
 * 0 marks a byte outside valid UTF-8.
 */
#include "quote.h"

#include <cstdint>

#include "text.h"

namespace velbrin {

namespace {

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
    if (bytes.substr(0, 2) == "$'" || bytes.find('\\') != std::string_view::npos) return true;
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
        // Steps over one byte only, so that valid text right after a bad byte is still decoded.
        // Adding the length of 0 instead would never end the loop.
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
            // U+0085 is the bytes C2 85 and comes out as \302\205.
            for (size_t k = 0; k < length; ++k)
                AppendOctal(out, static_cast<unsigned char>(bytes[i + k]));
            i += length;
            continue;
        }
        // Comes before the switch, whose default would write a newline as \012.
        if (const char* escape = CEscape(cp)) {
            out += escape;
            i += length;
            continue;
        }
        switch (cp) {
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
