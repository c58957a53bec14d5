/*
 * Fills a ScanEnvironment with an error stream, a progress factory and two interrupt callbacks,
 * then hands it to RunScanCommand, whose result is returned. Signal handling is set up before
 * anything else. Progress calls go through TerminalProgress to a ProgressLine.
 */
#include "cli/terminal.h"

#include <memory>
#include <string>
#include <vector>

#include "cli/interrupt.h"
#include "cli/progress.h"
#include "cli/scan_command.h"
#include "cli/stderr_filter.h"

namespace velbrin::cli {

namespace {

// The progress line as the command's progress display.
class TerminalProgress : public ScanProgress {
public:
    TerminalProgress(std::FILE* err, bool terminal) : line_(err, terminal) {}
    void Listing(size_t files, size_t directories) override { line_.Listing(files, directories); }
    void Scanning(size_t done, size_t total, const std::string& current) override {
        line_.Scanning(done, total, current);
    }
    void Stopping(size_t busy) override { line_.Stopping(busy); }
    void Clear() override { line_.Clear(); }
    void Finish(size_t done, size_t total) override { line_.Finish(done, total); }

private:
    ProgressLine line_;
};

}  // namespace

int RunScanProgram(int argc, char** argv) {
    CatchInterrupts();
    IgnoreFileSizeLimitSignal();
    // Declared before env, so it is destroyed after it: env.err comes from this object and is used
    // until the command returns.
    const StderrFilter filter;
    ScanEnvironment env;
    env.err = filter.Own();
    env.progress = [](std::FILE* err, bool terminal) -> std::unique_ptr<ScanProgress> {
        return std::make_unique<TerminalProgress>(err, terminal);
    };
    env.stopRequested = [] { return InterruptSignal() != 0; };
    env.stopped = [] { EndBySignal(InterruptSignal()); };
    // With argc 0 the offset is 0 and the range empty; a fixed offset of 1 would start it past its
    // end.
    return RunScanCommand(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), env);
}

}  // namespace velbrin::cli
