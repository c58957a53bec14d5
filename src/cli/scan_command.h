#pragma once
// velbrin-scan: the bad-image scan from the command line. Its options, read into a scan request
// for the scan layer; what is the command line's own: signals, the terminal, the progress line,
// the complaints on stderr and the exit status. Also what the Python package runs for its Dask
// front end, so that its reports are velbrin-scan's, byte for byte.

#include <cstdio>
#include <string>
#include <vector>

#include "options.h"
#include "scan_run.h"

namespace velbrin::cli {

using scan::ScanAborted;
using scan::ScanRunner;
using TestSettings = FileTestSettings;

// Where a scan writes and how it tests its files.
struct ScanEnvironment {
    std::string program = "velbrin-scan";  // names the complaints on err
    std::FILE* out = stdout;               // the report
    std::FILE* err = stderr;               // complaints and progress
    ScanRunner run;                        // empty: the ordered pool on this process's threads
};

// The test settings the options ask for.
TestSettings TestSettingsFor(const Options& options);

// The scan request the options make.
scan::ScanRequest RequestFor(const Options& options);

// The scan once its options are read: lists what is to be tested, tests it, writes the report
// and returns the exit status: 0 when every tested file passed, 1 when one failed, 2 for a
// usage error or a directory that cannot be read.
int RunScan(const Options& options, const ScanEnvironment& env);

// Reads the options from args (argv without argv[0]) and runs the scan, or prints the help or
// the version; the same exit statuses.
int RunScanCommand(const std::vector<std::string>& args, const ScanEnvironment& env);

// The command with its arguments (argv[0] is the program's name).
int RunScanCommand(int argc, char** argv);

}  // namespace velbrin::cli
