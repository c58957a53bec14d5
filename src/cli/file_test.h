#pragma once
// One file's verdict, decided exactly as the window's scan decides it, with the command line's
// two variations: the load test alone, and the strict reading of libjpeg's warnings. The rules
// are the core's (TestFile, TestFileContent); this names them for the command line.

#include <cstdint>
#include <span>
#include <string>

#include "plan.h"
#include "scan.h"

namespace velbrin::cli {

using TestSettings = FileTestSettings;
using Verdict = FileVerdict;

// Tests one item. Thread-safe: every call works on its own picture holder and decoder. Never
// raises: whatever goes wrong is the file's failure.
Verdict TestItem(const ScanItem& item, const TestSettings& settings);

// The same tests on a file's content already in memory, as if it were the file `listed`; the
// rules about the file itself do not apply (see ContentFileChecker). Thread-safe, never raises.
Verdict TestContent(const std::string& listed, std::span<const uint8_t> content,
                    const TestSettings& settings);

}  // namespace velbrin::cli
