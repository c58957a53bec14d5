#pragma once
// The version of the verdict rules, for verdicts kept from one run to the next.

#include <string>

namespace velbrin {

// Raise by one with every change that can give a file another verdict or another error text
// (a reader, the completeness test, a message): verdicts kept under an older number are then
// never used again.
// 2: four-component gray check, details; 3: how much of a failed picture is intact
inline constexpr int kVerdictRulesNumber = 3;

// kVerdictRulesNumber together with the JPEG library this program was built with, whose
// warnings and errors are part of the verdicts: "1 libjpeg-turbo 2.1.5".
std::string VerdictRulesVersion();

}  // namespace velbrin
