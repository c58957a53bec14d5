#pragma once
// The progress line on stderr: files done of total, throughput and the name being tested,
// redrawn in place a few times a second at most.

#include <chrono>
#include <cstdio>
#include <string>

namespace velbrin::cli {

class ProgressLine {
public:
    // terminal: stderr is a terminal, so the line can be fitted to its width and wiped at the
    // end; otherwise (--progress into a file or pipe) the last state stays, ended by a line break.
    ProgressLine(std::FILE* err, bool terminal);

    // The listing of a tree with -r: files and directories found so far. Throttled.
    void Listing(size_t files, size_t directories);
    // The scan: `done` of `total` finished, `current` the name being tested. Throttled unless
    // force is set.
    void Scanning(size_t done, size_t total, const std::string& current, bool force = false);
    // The scan was asked to stop: busy files are still being tested.
    void Stopping(size_t busy);
    // Takes the line away, before other text goes to the same terminal.
    void Clear();
    // The scan is over: the final state stays (not a terminal) or is wiped (terminal).
    void Finish(size_t done, size_t total);

    bool Visible() const { return shownWidth_ > 0; }

private:
    bool Due(bool force);
    void Draw(const std::string& text, size_t width);

    std::FILE* err_;
    bool terminal_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
    bool drawn_ = false;
    size_t shownWidth_ = 0;  // columns the line on screen takes
};

// A file name made safe to show on a terminal: a name holding control characters or bytes that
// are not valid UTF-8 is shown in the $'...' form of QuoteName, as in the results, so that no
// name can move the cursor or change the terminal's settings.
// At most maxColumns columns wide; a name cut short ends in "...". Returns the columns in *width.
std::string TerminalSafe(const std::string& name, size_t maxColumns, size_t* width);

}  // namespace velbrin::cli
