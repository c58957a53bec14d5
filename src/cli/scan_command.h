#pragma once
// velbrin-scan: the bad-image scan from the command line. Also what the Python package runs, so
// that its reports are velbrin-scan's, byte for byte.

#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "file_test.h"
#include "options.h"
#include "ordered_pool.h"
#include "plan.h"

namespace velbrin::cli {

// Tests plan.items and hands each verdict to callbacks.report in list order, calling
// callbacks.tick as RunInOrder does. `workers` is what -j asked for (one per processor by
// default).
using ScanRunner = std::function<void(const ScanPlan& plan, const TestSettings& settings,
                                      int workers, const PoolCallbacks& callbacks)>;

// Raised by a runner to end the scan at once; RunScan passes it on to its caller untouched.
class ScanAborted : public std::exception {
public:
    const char* what() const noexcept override { return "the scan was aborted"; }
};

// Where a scan writes and how it tests its files.
struct ScanEnvironment {
    std::string program = "velbrin-scan";  // names the complaints on err
    std::FILE* out = stdout;               // the report
    std::FILE* err = stderr;               // complaints and progress
    ScanRunner run;  // empty: RunInOrder on this process's threads, each file through TestItem
};

// The test settings the options ask for.
TestSettings TestSettingsFor(const Options& options);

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
