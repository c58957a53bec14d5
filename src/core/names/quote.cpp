/*
 * Decides whether a name can be written as it is and, if not, builds its $'...' form. NeedsQuoting
 * stops at the first reason to quote; QuoteName asks it first, then walks the characters again to
 * escape them. Both share IsControl, so what triggers quoting for being a control is also escaped.
 */
#include "names/quote.h"

#include <cstdint>

#include "base/text.h"

namespace velbrin {

namespace {

bool IsControl(uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

void AppendOctal(std::string& out, unsigned char byte) {
    // Always three digits: a digit that follows in the name can never join the escape.
    out += '\\';
    // The byte splits into 2, 3 and 3 bits: ESC, 0x1B, gives 0, 3, 3, written \033.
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
        // A length of 0 marks an invalid byte; returning here also keeps the loop from standing
        // still.
        if (length == 0 || IsControl(cp)) return true;
        i += length;
    }
    return false;
}

std::string QuoteName(std::string_view bytes) {
    if (!NeedsQuoting(bytes)) return std::string(bytes);
    std::string out = "$'";
    const auto octal = [&](unsigned char byte) { AppendOctal(out, byte); };
    ForEachUtf8(
        bytes,
        [&](char32_t cp, std::string_view sequence) {
            if (sequence.size() > 1) {
                // U+0085 is the bytes C2 85, so it becomes \302\205.
                if (IsControl(cp)) {
                    // A C1 control: each of its two bytes.
                    for (const char byte : sequence) octal(static_cast<unsigned char>(byte));
                } else {
                    out.append(sequence);
                }
            } else if (const char* escape = CEscape(cp)) {
                out += escape;
            } else if (cp == '\\') {
                out += "\\\\";
            } else if (cp == '\'') {
                out += "\\'";
            } else if (IsControl(cp)) {
                // Reached only by controls without a short escape, so a newline stays \n rather
                // than \012.
                octal(static_cast<unsigned char>(cp));
            } else {
                out += static_cast<char>(cp);
            }
        },
        octal);
    out += '\'';
    return out;
}

}  // namespace velbrin
