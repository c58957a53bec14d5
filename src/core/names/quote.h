#pragma once
// Names from outside written on a terminal or in a line of text: a name that could steer the
// terminal or break the line is written in the shell's $'...' form, which pastes back into bash
// (and zsh, ksh93) as the exact bytes; every other name is written as it is.

#include <string>
#include <string_view>

namespace velbrin {

// Whether QuoteName writes these bytes in the $'...' form: when they hold a C0 control, DEL, a C1
// control encoded in UTF-8 (U+0080 to U+009F), or a byte that is not part of valid UTF-8 (which
// a terminal might take for the start of a control sequence or let swallow what follows); when
// they hold a backslash (so that a name written as it is never holds what a reader could take
// for an escape, such as a literal "\033"); or when they begin with "$'" themselves (so that a
// line starting with $' is always a quoted name, never a name that merely looks like one).
bool NeedsQuoting(std::string_view bytes);

// The bytes as they are when NeedsQuoting is false; otherwise $'...' with
//   \a \b \t \n \v \f \r   for those seven controls,
//   \\ and \'              for a backslash and a quote,
//   \NNN                   (three octal digits) for every other control byte, for each byte of a
//                          C1 control and for each byte that is not part of valid UTF-8,
// and every other character (printable UTF-8) as it is: "e\x1b[41mred.jpg" gives
// $'e\033[41mred.jpg'. The result holds no control character and is valid UTF-8.
std::string QuoteName(std::string_view bytes);

}  // namespace velbrin
