#pragma once
// Runs a scan in a process of its own, the core's (through velbrin_core_scan_probe) or
// velbrin-scan's, and reads back what it decided.

#include <map>
#include <string>
#include <vector>

#include "support/process.h"

namespace velbrin::testing {

// No scan may take longer than this, whatever the files; a hang fails the test instead of
// holding it.
inline constexpr std::chrono::seconds kScanTimeout{180};
// How far a scan's peak memory may rise above where it started.
inline constexpr long kMemoryBoundKb = 64 * 1024;

struct CoreScanRun {
    ProcessResult process;
    struct File {
        bool good = false;
        std::string reason;  // the error that failed it
    };
    std::map<std::string, File> files;
    std::string results;  // the Results box, CR LF as they are
    std::string summary;
    long rssBeforeKb = 0;
    long rssAfterKb = 0;
    bool Finished() const { return process.exitCode == 0 && !summary.empty(); }
};

// Scans `names` in `dir` with the core's bad-image scan in a child process.
CoreScanRun RunCoreScan(const std::string& dir, const std::vector<std::string>& names,
                        ProcessOptions options = {});

// The same with the File list of `dir` and `mask` as the items: the scan as the window runs it.
CoreScanRun RunCoreScanOfList(const std::string& dir, const std::string& mask,
                              ProcessOptions options = {});

// What velbrin-scan -v reported.
struct CliScanRun {
    ProcessResult process;
    std::map<std::string, std::string> failures;  // name as shown, and the reason
    std::vector<std::string> failedInOrder;
    std::string summary;  // the last line
};

// Runs velbrin-scan -v --no-progress with `args`.
CliScanRun RunVelbrinScan(const std::vector<std::string>& args, ProcessOptions options = {});

// The probe's path, for tests that run it under another program.
std::string CoreScanProbe();

// velbrin-scan's path, or empty in a build without it.
std::string VelbrinScanBinary();

// Splits text into lines, dropping the line breaks.
std::vector<std::string> Lines(const std::string& text);

}  // namespace velbrin::testing
