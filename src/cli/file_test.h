#pragma once
// One file's verdict, decided exactly as the window's scan decides it, with the command line's
// two variations: the load test alone, and the strict reading of libjpeg's warnings.

#include <cstdint>
#include <span>
#include <string>

#include "jpeg_wall.h"
#include "plan.h"

namespace velbrin::cli {

struct TestSettings {
    bool loadOnly = false;
    bool strict = false;
    jpegwall::DecodeLimits limits;
};

struct Verdict {
    bool good = true;
    std::string error;  // the failure's own text; empty when good
};

// Tests one item. Thread-safe: every call works on its own picture holder and decoder. Never
// raises: whatever goes wrong is the file's failure.
Verdict TestItem(const ScanItem& item, const TestSettings& settings);

// The same tests on a file's content already in memory, as if it were the file `listed`; the
// rules about the file itself do not apply (see ContentFileChecker). Thread-safe, never raises.
Verdict TestContent(const std::string& listed, std::span<const uint8_t> content,
                    const TestSettings& settings);

// The text of one of libjpeg's warnings, for a --strict failure: "Premature end of JPEG file".
// The warning's parameters are not kept, so a placeholder in the text reads "?".
std::string WarningText(int code);

}  // namespace velbrin::cli
