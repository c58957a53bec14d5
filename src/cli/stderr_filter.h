#pragma once
// velbrin-scan's stderr carries its own words only. Some libraries print lines of their own there
// when they meet a damaged file (libjxl "./lib/jxl/decode.cc:2143: missing input", dav1d "Input
// validation check '...' failed in dav1d_send_data!"): the program's descriptor 2 becomes a pipe
// whose lines go on to the real stderr unchanged, but for those. The program's own words go
// straight to the real stderr, never through the pipe. What only the program does: a host
// process (the Python package) keeps its stderr as it is.

#include <cstdio>
#include <string_view>
#include <thread>

namespace velbrin::cli {

// Whether a line (without its newline) is one of the libraries' stray lines that are dropped.
bool IsLibraryStrayLine(std::string_view line);

class StderrFilter {
public:
    // Sets the pipe up; when that fails, stderr stays as it was and nothing is filtered.
    StderrFilter();
    StderrFilter(const StderrFilter&) = delete;
    StderrFilter& operator=(const StderrFilter&) = delete;
    // Puts the real stderr back on descriptor 2 and waits until every line has gone through.
    ~StderrFilter();
    // The stream for the program's own words: the real stderr.
    std::FILE* Own() const { return own_ != nullptr ? own_ : stderr; }

private:
    int real_ = -1;  // the real stderr, kept apart from descriptor 2
    std::FILE* own_ = nullptr;
    std::thread pass_;
};

}  // namespace velbrin::cli
