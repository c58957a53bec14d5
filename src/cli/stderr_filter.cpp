#include "cli/stderr_filter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace velbrin::cli {

namespace {

// Writes all of `text` to `fd`, retrying interrupted and partial writes; gives up on an error.
void WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

// Copies the pipe's lines to `real` until its last writer closes it; a line longer than this is
// passed on in parts, unfiltered (no library's stray line is so long).
constexpr size_t kLongestFiltered = 4096;

void PassLines(int pipe, int real) {
    std::string pending;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(pipe, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(chunk, static_cast<size_t>(n));
        size_t start = 0;
        for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string_view line(pending.data() + start, end - start);
            if (!IsLibraryStrayLine(line))
                WriteAll(real, {pending.data() + start, end - start + 1});
        }
        pending.erase(0, start);
        if (pending.size() > kLongestFiltered) {
            WriteAll(real, pending);
            pending.clear();
        }
    }
    WriteAll(real, pending);
    ::close(pipe);
}

}  // namespace

bool IsLibraryStrayLine(std::string_view line) {
    // libjxl's failed checks: "./lib/jxl/decode.cc:2143: missing input".
    if (line.starts_with("./lib/jxl/")) return true;
    // dav1d's: "Input validation check '...' failed in dav1d_send_data!".
    return line.starts_with("Input validation check ") &&
           line.find(" failed in dav1d_") != std::string_view::npos;
}

StderrFilter::StderrFilter() {
    int ends[2];
    real_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (real_ < 0) return;
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        ::close(real_);
        real_ = -1;
        return;
    }
    own_ = ::fdopen(::fcntl(real_, F_DUPFD_CLOEXEC, 3), "w");
    if (own_ == nullptr || ::dup2(ends[1], STDERR_FILENO) < 0) {
        if (own_ != nullptr) std::fclose(own_);
        own_ = nullptr;
        ::close(ends[0]);
        ::close(ends[1]);
        ::close(real_);
        real_ = -1;
        return;
    }
    ::close(ends[1]);
    std::setvbuf(own_, nullptr, _IONBF, 0);  // as stderr itself: every word out at once
    pass_ = std::thread(PassLines, ends[0], real_);
}

StderrFilter::~StderrFilter() {
    if (real_ < 0) return;
    std::fflush(stderr);
    // Descriptor 2 back on the real stderr closes the pipe's last writer: the thread ends.
    ::dup2(real_, STDERR_FILENO);
    pass_.join();
    ::close(real_);
    if (own_ != nullptr) std::fclose(own_);
}

}  // namespace velbrin::cli
