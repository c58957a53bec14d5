#pragma once
// velbrin-scan's command: its options, read into a scan request for the scan layer, the report
// written in the form they ask for, the complaints on stderr and the exit status. Signals and the
// progress line are not here: the program plugs its own in (terminal.h), and the Python
// package's Dask front end, which runs this same command for velbrin-scan's exact bytes, its own.

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/options.h"
#include "scan/scan_run.h"

namespace velbrin::cli {

using scan::ScanAborted;
using scan::ScanRunner;
using TestSettings = FileTestSettings;

// What shows how a scan goes, on stderr (velbrin-scan's progress line).
class ScanProgress {
public:
    virtual ~ScanProgress() = default;
    // The listing of a tree: files and directories found so far.
    virtual void Listing(size_t files, size_t directories) = 0;
    // `done` of `total` finished, `current` the name being tested.
    virtual void Scanning(size_t done, size_t total, const std::string& current) = 0;
    // The scan was asked to stop: busy files are still being tested.
    virtual void Stopping(size_t busy) = 0;
    // Takes the display away, before other text goes to the same terminal.
    virtual void Clear() = 0;
    // The scan is over.
    virtual void Finish(size_t done, size_t total) = 0;
};

// Where a scan writes, how it tests its files, and what the host adds.
struct ScanEnvironment {
    std::string program = "velbrin-scan";  // names the complaints on err
    std::FILE* out = stdout;               // the report
    std::FILE* err = stderr;               // complaints and progress
    ScanRunner run;                        // empty: the ordered pool on this process's threads
    // Makes the progress display when the options ask for one (`terminal`: err is a terminal).
    // Empty: none is shown.
    std::function<std::unique_ptr<ScanProgress>(std::FILE* err, bool terminal)> progress;
    // Asked while the scan lists and tests: true stops it (no more files started, those being
    // tested get a grace), and the report of the files tested is written. Empty: never.
    std::function<bool()> stopRequested;
    // Called once a stopped scan's report and complaints are out. velbrin-scan ends by the
    // signal there; when it returns, the scan returns kExitInterrupted.
    std::function<void()> stopped;
};

inline constexpr int kExitAllGood = 0;
inline constexpr int kExitSomeFailed = 1;
inline constexpr int kExitTrouble = 2;
inline constexpr int kExitInterrupted = 130;

// The test settings the options ask for.
TestSettings TestSettingsFor(const Options& options);

// The scan request the options make.
scan::ScanRequest RequestFor(const Options& options);

// The scan once its options are read: lists what is to be tested, tests it, writes the report
// and returns the exit status: 0 when every tested file passed, 1 when one failed, 2 for a
// usage error or a directory that cannot be read.
int RunScan(const Options& options, const ScanEnvironment& env);

// Reads the options from args (argv without argv[0]) and runs the scan, or prints the help or
// the version; the same exit statuses. Keeps no state between calls: threads may run it at once.
int RunScanCommand(const std::vector<std::string>& args, const ScanEnvironment& env);

}  // namespace velbrin::cli
