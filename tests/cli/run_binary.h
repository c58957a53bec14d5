#pragma once
// Runs velbrin-scan as a child process and collects what it printed.

#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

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
    bool stderrOnTerminal = false;  // stderr goes to a pseudo-terminal instead of a pipe
    std::optional<uid_t> user{};    // as ProcessOptions has them
    std::optional<gid_t> group{};
};

// Settings that run velbrin-scan as a user whom permissions bind (RunAsUserBoundByPermissions);
// empty, with the reason in `why`, when there is none.
inline std::optional<RunSettings> AsUserBoundByPermissions(std::string& why,
                                                           RunSettings settings = {}) {
    ProcessOptions options;
    if (!RunAsUserBoundByPermissions(options, why)) return std::nullopt;
    settings.user = options.user;
    settings.group = options.group;
    return settings;
}

// Runs the binary with args (argv[1] onward) and nothing else, stdin from /dev/null; `signals`
// as ProcessOptions has them.
inline RunResult RunScanAsIs(const std::vector<std::string>& args, const RunSettings& settings = {},
                             std::vector<SignalStep> signals = {}) {
    std::vector<std::string> argv{VELBRIN_SCAN_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.workingDirectory = settings.cwd;
    options.stderrOnTerminal = settings.stderrOnTerminal;
    options.user = settings.user;
    options.group = settings.group;
    // A scan sent signals is one that should end within a minute.
    options.timeout = std::chrono::seconds(signals.empty() ? 600 : 60);
    options.signals = std::move(signals);
    ProcessResult result = RunProcess(argv, options);
    return {result.exitCode, result.signal, std::move(result.out), std::move(result.err),
            std::move(result.errAtFirstSignal)};
}

// The same under the classic rules unless args name others: the tests of before --rules check
// that the classic rules give what the scanner always gave.
inline RunResult RunScan(const std::vector<std::string>& args, const RunSettings& settings = {},
                         std::vector<SignalStep> signals = {}) {
    std::vector<std::string> withRules;
    bool rulesNamed = false;
    for (const std::string& arg : args) {
        if (arg == "--") break;
        rulesNamed = rulesNamed || arg.rfind("--rules", 0) == 0;
    }
    if (!rulesNamed) withRules.push_back("--rules=classic");
    withRules.insert(withRules.end(), args.begin(), args.end());
    return RunScanAsIs(withRules, settings, std::move(signals));
}

// Runs the binary as RunScan does and sends the steps' signals one after the other.
inline RunResult RunScanAndSignal(const std::vector<std::string>& args, const RunSettings& settings,
                                  const std::vector<SignalStep>& steps) {
    return RunScan(args, settings, steps);
}

}  // namespace velbrin::testing
