#pragma once
// What a scan is asked to do: the operands and how to list them, the tests and the verdict
// cache. Every front end that scans (velbrin-scan, the Python package) fills one in.

#include <string>
#include <vector>

#include "check/scan.h"
#include "listing/mask.h"

namespace velbrin::scan {

// libjpeg may use this much memory for one picture unless asked otherwise.
inline constexpr long kDefaultMaxMemory = 1L << 30;
inline constexpr int kMaxJobs = 1024;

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
