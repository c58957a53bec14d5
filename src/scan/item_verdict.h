#pragma once
// One item's verdict, decided exactly as the window's scan decides it, with the two variations
// of the front ends without a window: the load test alone, and the strict reading of libjpeg's
// warnings. The rules are the core's (TestFile, TestFileContent); this names them for a plan's
// items.

#include <cstdint>
#include <span>
#include <string>

#include "check/scan.h"
#include "scan/scan_plan.h"

namespace velbrin::scan {

using TestSettings = FileTestSettings;
using Verdict = FileVerdict;

// Tests one item. Thread-safe: every call works on its own picture holder and decoder. Never
// raises: whatever goes wrong is the file's failure.
Verdict TestItem(const ScanItem& item, const TestSettings& settings);

// The same tests on a file's content already in memory, as if it were the file `listed`; the
// rules about the file itself do not apply (see CoreFileChecker). Thread-safe, never raises.
Verdict TestContent(const std::string& listed, std::span<const uint8_t> content,
                    const TestSettings& settings);

}  // namespace velbrin::scan
