/*
 * Checks two ways of turning the raw bytes of a file name into text. VisibleName makes one
 * printable line and may lose information on the way. BytesToEscapedUtf16 loses nothing:
 * EscapedUtf16ToBytes must give the same bytes back, which fixed cases, 2000 random strings and a
 * string of all 256 byte values confirm.
 */
#include "names/display_name.h"

#include <gtest/gtest.h>

#include <random>

namespace velbrin {
namespace {

struct ShownCase {
    const char* what;
    // A std::string and not a char pointer, so that a case can hold a NUL in the middle.
    std::string bytes;
    std::string shown;
};

TEST(DisplayNameTest, VisibleNameKeepsEveryNameOnOneLine) {
    // Bytes that do not decode give one replacement character each: three for the encoded
    // surrogate, two for what is left of the cut sequence. The result cannot be turned back, since
    // a newline and a typed backslash with "n" look alike.
    const ShownCase cases[] = {
        {"plain ASCII", "photo 1.jpg", "photo 1.jpg"},
        {"UTF-8 letters stay", "\xC3\xA9t\xC3\xA9.jpg", "\xC3\xA9t\xC3\xA9.jpg"},
        {"a newline", "new\nline.jpg", "new\\nline.jpg"},
        {"CR LF", "a\r\nb.jpg", "a\\r\\nb.jpg"},
        {"tab and the other named escapes", "\t\a\b\v\f", "\\t\\a\\b\\v\\f"},
        {"ESC of a terminal colour", "e\x1b[41mred.jpg", "e\\x1b[41mred.jpg"},
        {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
        {"a C1 control in UTF-8",
         "a\xC2\x85"
         "b",
         "a\\u0085b"},
        {"the line and paragraph separators",
         "a\xE2\x80\xA8"
         "b\xE2\x80\xA9",
         "a\\u2028b\\u2029"},
        {"Latin-1 byte, not UTF-8", "caf\xE9.jpg", "caf\xEF\xBF\xBD.jpg"},
        {"a lone continuation byte", "\x80", "\xEF\xBF\xBD"},
        {"an overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"an encoded surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a sequence cut short", "a\xE2\x82", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a four-byte character", "\xF0\x9F\x93\xB7.jpg", "\xF0\x9F\x93\xB7.jpg"},
        {"a backslash is itself", "a\\nb", "a\\nb"},
    };
    for (const ShownCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(VisibleName(c.bytes), c.shown);
    }
}

TEST(DisplayNameTest, EscapedUtf16DecodesValidUtf8AndEscapesEveryOtherByte) {
    EXPECT_EQ(BytesToEscapedUtf16("/tmp/caf\xC3\xA9"), u"/tmp/caf\u00E9");
    // An escaped byte becomes the lone surrogate 0xDC00 plus its value, so 0xE9 gives 0xDCE9.
    EXPECT_EQ(BytesToEscapedUtf16("/tmp/caf\xE9"), u"/tmp/caf\xDCE9");
    EXPECT_EQ(BytesToEscapedUtf16("\xF0\x9F\x93\xB7"), u"\U0001F4F7");
    // Decoded loosely, these three bytes would be U+DC80, which is the escape of the single byte
    // 0x80. Escaping each of them keeps the two inputs apart.
    EXPECT_EQ(BytesToEscapedUtf16("\xED\xB2\x80"), u"\xDCED\xDCB2\xDC80");
    // An edit that adds "/" and a pattern to an escaped path gives the exact bytes back.
    std::u16string edited = BytesToEscapedUtf16("/tmp/caf\xE9");
    edited += u"/*.jpg";
    EXPECT_EQ(EscapedUtf16ToBytes(edited), "/tmp/caf\xE9/*.jpg");
    // Lone surrogates that no byte maps to, as only pasted text could hold.
    EXPECT_EQ(EscapedUtf16ToBytes(u"a\xD800"
                                  "b\xDC10"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
}

TEST(DisplayNameTest, EscapedUtf16GivesBackAnyBytes) {
    std::mt19937 random(12345);
    // The length is given because the first byte is NUL, which would end a plain C string. Pieces
    // of longer characters are drawn at random, so strings mix whole characters, cut ones and
    // stray bytes.
    const std::string alphabet = std::string(
        "\x00\x7f/a\xC3\xA9\x80\xBF\xC0\xE2\x82\xAC\xED\xA0"
        "\xF0\x9F\x93\xB7\xF4\x90\xFF",
        21);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes;
        // Lengths run from 0 to 11, so the empty string is among them.
        const int length = static_cast<int>(random() % 12);
        for (int i = 0; i < length; ++i) bytes += alphabet[random() % alphabet.size()];
        ASSERT_EQ(EscapedUtf16ToBytes(BytesToEscapedUtf16(bytes)), bytes);
    }
    std::string every;
    // In rising order no lead byte is followed by a continuation byte, so all 128 bytes from 0x80
    // up must be escaped.
    for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
    EXPECT_EQ(EscapedUtf16ToBytes(BytesToEscapedUtf16(every)), every);
}

}  // namespace
}  // namespace velbrin
