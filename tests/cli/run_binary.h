#pragma once
// Runs velbrin-scan as a child process and collects what it printed.

#include <string>
#include <vector>

namespace velbrin::testing {

struct RunResult {
    int status = -1;  // the exit status, or -1 when the process did not exit normally
    std::string out;
    std::string err;
};

struct RunSettings {
    std::string cwd;                // the child's current directory; empty: the test's own
    bool stderrOnTerminal = false;  // stderr goes to a pseudo-terminal instead of a file
};

// Runs the binary with args (argv[1] onward), stdin from /dev/null.
RunResult RunScan(const std::vector<std::string>& args, const RunSettings& settings = {});

}  // namespace velbrin::testing
