#pragma once
// What a scan is asked to do: the operands and how to list them, the tests and the verdict
// cache. Every front end that scans (velbrin-scan, the Python package) fills one in.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check/scan.h"
#include "listing/mask.h"

namespace velbrin::scan {

// libjpeg may use this much memory for one picture unless asked otherwise.
inline constexpr long kDefaultMaxMemory = 1L << 30;
inline constexpr int kMaxJobs = 1024;

// What a front end asks of the tests, in the words every front end shares.
struct TestChoices {
    bool strict = false;
    bool loadOnly = false;
    long maxMemory = kDefaultMaxMemory;  // 0: no cap
    DecodePath decode = DecodePath::kAuto;
    uint32_t formats = 0;  // the content mode's formats on (bits of the content table); 0: none
    uint64_t maxPixels = kDefaultMaxPixels;  // 0: no cap
    LimitNames limitNames;                   // the front end's own names of its limits
    Rules rules = Rules::kClassic;           // the front ends without a window: thorough
};

// The tests' settings for the choices. The scan's workers share one memory budget for their
// files' bytes and their decodes, so that more workers add no memory beyond maxMemory.
FileTestSettings SettingsFor(const TestChoices& choices);

// The decode paths as --decode and the Python package name them: "auto", "libjpeg",
// "reference"; nothing for another name.
std::optional<DecodePath> DecodePathNamed(const std::string& name);
const char* DecodePathName(DecodePath path);

struct CacheRequest {
    bool use = false;
    std::string file;      // empty: the default file
    bool refresh = false;  // test every file again and store the new verdicts
    bool prune = false;    // remove the entries of files that no longer exist
};

struct ScanRequest {
    // DIR, or FILE...; none: "."
    std::vector<std::string> operands;
    std::string mask = kMaskBoxDefault;
    bool recursive = false;
    int jobs = 0;  // worker threads; 0: one per processor
    FileTestSettings settings;
    CacheRequest cache;
};

}  // namespace velbrin::scan
