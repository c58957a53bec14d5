#pragma once
// Rules on texts that both front ends use: name order, letter case, UTF-8 sequences and path
// joining. Names are bytes; nothing here assumes they are valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velbrin {

// ASCII lower case, other bytes unchanged.
std::string AsciiLower(std::string text);
// ASCII upper case, other bytes unchanged: the scan's upper-case name.
std::string AsciiUpper(std::string text);

// The list's order: ASCII letters compared as lower case, then byte by byte; names equal but for
// letter case are ordered by their bytes, so the order is the same on every reading.
bool NameLess(const std::string& a, const std::string& b);
// Puts names in NameLess order. A large list is sorted by the first eight bytes of each name,
// letters folded, as one number, and by NameLess only where those are the same: most names
// differ there, and one comparison of numbers is much cheaper than one of texts.
void SortNames(std::vector<std::string>& names);
// Whether two texts are equal without regard to ASCII letter case.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// The length of the valid UTF-8 sequence that starts at text[i], or 0 when none does. Overlong
// forms, surrogates and code points above U+10FFFF are not valid.
size_t Utf8SequenceLength(std::string_view text, size_t i);
// The code point of the valid UTF-8 sequence at text[i], its length in *length; or 0 and *length
// 0 when none starts there.
uint32_t DecodeUtf8(std::string_view text, size_t i, size_t* length);
// Walks bytes as UTF-8: character(codePoint, sequence) for each valid sequence in turn, and
// invalidByte(byte) for each byte that starts none.
template <typename Character, typename InvalidByte>
void ForEachUtf8(std::string_view bytes, Character&& character, InvalidByte&& invalidByte) {
    for (size_t i = 0; i < bytes.size();) {
        size_t length = 0;
        const uint32_t cp = DecodeUtf8(bytes, i, &length);
        if (length == 0) {
            invalidByte(static_cast<unsigned char>(bytes[i]));
            ++i;
        } else {
            character(static_cast<char32_t>(cp), bytes.substr(i, length));
            i += length;
        }
    }
}

/// The C escape of a control character that has a letter of its own ("\\n" for a line break,
/// also \\a \\b \\t \\v \\f \\r), or nullptr for every other character.
const char* CEscape(char32_t c);

// A directory and a name joined by "/", with no second "/" after a directory that ends in one
// (the root); the name alone when the directory is empty.
std::string JoinPath(const std::string& directory, const std::string& name);

// A count for a person, its digits grouped in threes: 1840 as "1,840".
std::string GroupedDigits(uint64_t value);

// "1 GiB", "1.5 MiB", "300 bytes": a byte count for a person, never rounded up.
std::string ReadableByteCount(long long bytes);

}  // namespace velbrin
