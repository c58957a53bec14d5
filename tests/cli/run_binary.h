#pragma once
// Runs velbrin-scan as a child process and collects what it printed.

#include <string>
#include <vector>

#include "process.h"

namespace velbrin::testing {

struct RunResult {
    int status = -1;  // the exit status, or -1 when the process did not exit normally
    std::string out;
    std::string err;
};

struct RunSettings {
    std::string cwd;                // the child's current directory; empty: the test's own
    bool stderrOnTerminal = false;  // stderr goes to a pseudo-terminal instead of a pipe
};

// Runs the binary with args (argv[1] onward), stdin from /dev/null.
inline RunResult RunScan(const std::vector<std::string>& args, const RunSettings& settings = {}) {
    std::vector<std::string> argv{VELBRIN_SCAN_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.workingDirectory = settings.cwd;
    options.stderrOnTerminal = settings.stderrOnTerminal;
    options.timeout = std::chrono::seconds(600);
    ProcessResult result = RunProcess(argv, options);
    return {result.exitCode, std::move(result.out), std::move(result.err)};
}

}  // namespace velbrin::testing
