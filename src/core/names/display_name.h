#pragma once
// How names from outside, which are bytes, are shown: on one line, with no character that could
// break the line or steer the display, and, where the user may edit them, without losing a byte.

#include <string>
#include <string_view>

namespace velbrin {

// A name as the window shows it, in UTF-8, always on one line:
// - a control character is written as a C escape, so that it can be told apart and named:
//   \a \b \t \n \v \f \r for those that have one, \xHH for the other C0 controls (ESC is \x1b)
//   and for DEL (\x7f), \u0085 and the like for the C1 controls U+0080..U+009F, and \u2028 and
//   \u2029 for the line and paragraph separators, which a text layout would break the line at;
// - a byte that is not part of valid UTF-8 becomes U+FFFD, the replacement mark;
// - everything else is kept as it is, a backslash included.
// Control Pictures such as U+2424 would read well, but common desktop fonts have no glyph for
// them, and a box tells nothing; the escapes read the same in every font.
std::string VisibleName(std::string_view bytes);

// Bytes as UTF-16 that an edit box can hold and give back unchanged, after Python's
// "surrogateescape": valid UTF-8 is decoded, and every byte that is not part of valid UTF-8
// becomes the lone surrogate U+DC00 + byte (U+DC80..U+DCFF). Valid UTF-8 never decodes to a lone
// surrogate, so the mapping is one to one.
std::u16string BytesToEscapedUtf16(std::string_view bytes);
// The inverse: U+DC80..U+DCFF alone give their byte back, every other code point its UTF-8. A
// lone surrogate that no byte maps to (which only text typed or pasted could hold) becomes
// U+FFFD. EscapedUtf16ToBytes(BytesToEscapedUtf16(b)) == b for any bytes b.
std::string EscapedUtf16ToBytes(std::u16string_view text);

}  // namespace velbrin
