#pragma once
// Runs velbrin-scan as a child process and collects what it printed.

#include <functional>
#include <string>
#include <vector>

namespace velbrin::testing {

struct RunResult {
    int status = -1;   // the exit status, or -1 when the process did not exit normally
    int killedBy = 0;  // the signal that ended the process, when it did not exit
    std::string out;
    std::string err;
    std::string errAtSignal;  // with RunScanAndSignal: stderr as it was when the first signal went
};

struct RunSettings {
    std::string cwd;                // the child's current directory; empty: the test's own
    bool stderrOnTerminal = false;  // stderr goes to a pseudo-terminal instead of a file
};

// Runs the binary with args (argv[1] onward), stdin from /dev/null.
RunResult RunScan(const std::vector<std::string>& args, const RunSettings& settings = {});

// One signal for RunScanAndSignal, sent as soon as what the child has written to stderr so far
// satisfies `when`.
struct SignalStep {
    int signal;
    std::function<bool(const std::string& err)> when;
};

// Runs the binary as RunScan does (stdout into a file, stderr read through a pipe as it comes)
// and sends the steps' signals one after the other. A child still running a minute later is
// killed.
RunResult RunScanAndSignal(const std::vector<std::string>& args, const RunSettings& settings,
                           const std::vector<SignalStep>& steps);

}  // namespace velbrin::testing
