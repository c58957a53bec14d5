#pragma once
// One file's verdict, decided exactly as the window's scan decides it, with the command line's
// two variations: the load test alone, and the strict reading of libjpeg's warnings. The rules
// are the core's (TestFile); this names them for the command line.

#include "plan.h"
#include "scan.h"

namespace velbrin::cli {

using TestSettings = FileTestSettings;
using Verdict = FileVerdict;

// Tests one item. Thread-safe: every call works on its own picture holder and decoder. Never
// raises: whatever goes wrong is the file's failure.
Verdict TestItem(const ScanItem& item, const TestSettings& settings);

}  // namespace velbrin::cli
