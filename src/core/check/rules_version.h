#pragma once
// The version of the verdict rules, for verdicts kept from one run to the next.

#include <string>

#include "check/scan.h"

namespace velbrin {

// Raise by one with every change that can give a file another verdict or another error text
// (a reader, the completeness test, a message): verdicts kept under an older number are then
// never used again.
// 3: the readers of --formats (PNG, GIF, WebP, TIFF); 4: how much of a failed picture is intact;
// 5: a PNG whose rows all came out before its data check failed names no intact part;
// 6: the outcomes, and the thorough rules; camera RAW and JPEG 2000; 7: under strict, a bitmap
// whose pixel data stop early, or an empty one, is damage
inline constexpr int kVerdictRulesNumber = 7;

// kVerdictRulesNumber together with the JPEG library this program was built with, whose
// warnings and errors are part of the verdicts: "6 libjpeg-turbo 2.1.5". The thorough rules add
// their name and the shortest zero run they count, so that a verdict of one rule set is never
// taken for the other's: "6 thorough zero-run=256 libjpeg-turbo 2.1.5 ...". In the content mode
// the formats on, the pixel cap and the libraries of those readers follow: "6 libjpeg-turbo
// 2.1.5 formats=png,gif max-pixels=1073741824 zlib 1.2.13 giflib 5.2.1 libheif 1.15.1 libjxl
// 0.7.0 libraw 0.20.2 openjpeg 2.5.0". `settings` are those the tests apply (RulesApplied).
std::string VerdictRulesVersion(const FileTestSettings& settings = {});

}  // namespace velbrin
