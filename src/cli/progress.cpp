#include "cli/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/text.h"
#include "names/quote.h"

namespace velbrin::cli {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(200);
constexpr size_t kDefaultColumns = 80;

size_t TerminalColumns(std::FILE* stream) {
    winsize size{};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return kDefaultColumns;
}

// Columns a character takes: wide scripts count two (a little too generous for some, which
// only leaves the line a little shorter).
size_t Columns(uint32_t cp) { return cp >= 0x1100 ? 2 : 1; }

std::string Rate(double filesPerSecond) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", filesPerSecond);
    return buffer;
}

}  // namespace

std::string TerminalSafe(const std::string& name, size_t maxColumns, size_t* width) {
    struct Piece {
        std::string bytes;
        size_t columns;
    };
    std::vector<Piece> pieces;
    size_t total = 0;
    // The quoted form holds no control character and is valid UTF-8; the check below stays as
    // a second line of defence.
    const std::string quoted = QuoteName(name);
    ForEachUtf8(
        quoted,
        [&](char32_t cp, std::string_view sequence) {
            if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
                pieces.push_back({"?", 1});
            } else {
                pieces.push_back({std::string(sequence), Columns(cp)});
            }
            total += pieces.back().columns;
        },
        [&](unsigned char) {
            pieces.push_back({"?", 1});
            total += 1;
        });
    std::string out;
    size_t used = 0;
    if (total <= maxColumns) {
        for (const auto& piece : pieces) out += piece.bytes;
        used = total;
    } else if (maxColumns >= 3) {
        for (const auto& piece : pieces) {
            if (used + piece.columns > maxColumns - 3) break;
            out += piece.bytes;
            used += piece.columns;
        }
        out += "...";
        used += 3;
    }
    if (width != nullptr) *width = used;
    return out;
}

ProgressLine::ProgressLine(std::FILE* err, bool terminal)
    : err_(err), terminal_(terminal), start_(std::chrono::steady_clock::now()) {}

bool ProgressLine::Due(bool force) {
    const auto now = std::chrono::steady_clock::now();
    if (!force && drawn_ && now - lastDraw_ < kRedrawInterval) return false;
    lastDraw_ = now;
    drawn_ = true;
    return true;
}

void ProgressLine::Draw(const std::string& text, size_t width) {
    // The line is redrawn over the old one; blanks wipe what a longer old line left.
    std::string line = "\r" + text;
    if (width < shownWidth_) line += std::string(shownWidth_ - width, ' ') + "\r" + text;
    shownWidth_ = std::max<size_t>(width, 1);
    std::fputs(line.c_str(), err_);
    std::fflush(err_);
}

void ProgressLine::Listing(size_t files, size_t directories) {
    if (!Due(false)) return;
    const std::string text = "Listing: " + std::to_string(files) + " files in " +
                             std::to_string(directories) + " directories";
    Draw(text, text.size());
}

void ProgressLine::Scanning(size_t done, size_t total, const std::string& current, bool force) {
    if (!Due(force)) return;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::string head = std::to_string(done) + "/" + std::to_string(total) + " files";
    if (seconds > 0.05) head += ", " + Rate(static_cast<double>(done) / seconds) + " files/s";
    std::string text = head;
    size_t width = head.size();
    if (!current.empty() && done < total) {
        // The whole line stays within the terminal's width, or \r would return to the start of
        // its last wrapped part and the redraws would pile up.
        const size_t columns = terminal_ ? TerminalColumns(err_) : kDefaultColumns;
        const size_t used = head.size() + 2;
        if (columns > used + 4) {
            size_t nameWidth = 0;
            text += ", " + TerminalSafe(current, columns - 1 - used, &nameWidth);
            width = used + nameWidth;
        }
    }
    Draw(text, width);
}

void ProgressLine::Stopping(size_t busy) {
    Due(true);
    const std::string text = "Stopping: " + std::to_string(busy) + " files still being tested";
    Draw(text, text.size());
}

void ProgressLine::Clear() {
    if (shownWidth_ == 0) return;
    std::fputs(("\r" + std::string(shownWidth_, ' ') + "\r").c_str(), err_);
    std::fflush(err_);
    shownWidth_ = 0;
}

void ProgressLine::Finish(size_t done, size_t total) {
    Scanning(done, total, {}, true);
    if (terminal_) {
        Clear();
    } else {
        std::fputs("\n", err_);
        std::fflush(err_);
        shownWidth_ = 0;
    }
}

}  // namespace velbrin::cli
