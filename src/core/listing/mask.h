#pragma once
// Masks: ";"-separated wildcard patterns that pick the names the File list shows.

#include <cstdint>
#include <string>
#include <vector>

namespace velbrin {

// The mask box's text when the window opens, and the mask velbrin-scan lists a directory with
// unless --mask says otherwise.
inline constexpr const char* kMaskBoxDefault = "*.bmp;*.jpeg;*.jpg";

// The patterns of a mask: split at every ";", nothing trimmed. An empty mask gives one empty
// pattern, and a ";" at either end or two in a row give empty ones.
std::vector<std::string> SplitMask(const std::string& mask);
// Whether name matches a wildcard pattern: "*" stands for any run of characters, "?" for exactly
// one character (a well-formed UTF-8 sequence, or else one byte), every other character for
// itself without regard to ASCII letter case. No other character is special. Takes time in
// proportion to the product of the two lengths at worst, whatever the pattern.
bool MatchesPattern(const std::string& pattern, const std::string& name);

// The default file mask of the content mode: the built-in mask of the default mode, then
// "*.EXT" for every extension of a format on that it leaves out, in table order
// ("*.jpg;...;*.png;*.gif;*.webp;*.tif;*.tiff" for all).
std::string ContentModeMask(const std::string& defaultMask, uint32_t enabled);

}  // namespace velbrin
