/*
 * Starts the scanner with posix_spawn, gathers what it prints and turns its wait status into a
 * RunResult. Both runners go through the same order: file actions, argument vector, spawn, reading
 * stderr until the child is reaped, then reading stdout from a file in a temporary directory. With
 * stdout in a file, the parent has at most one live descriptor to serve, stderr, which has to be
 * drained while the child runs when it is a terminal or a pipe. The signalling runner also uses
 * that text to decide when to send the next signal.
 */
#include "run_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "jpeg_builder.h"

extern char** environ;

namespace velbrin::testing {

namespace {

std::string ReadText(const std::string& path) {
    // Copied by length, not as a C string, so output that holds NUL bytes (names ended by NUL)
    // arrives whole.
    const auto bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Reads what is there on a non-blocking descriptor.
void Drain(int fd, std::string& into) {
    char buffer[4096];
    // The text is appended, so repeated calls build up one stream. On a pipe 10,000 waiting bytes
    // can come as 4,096, 4,096 and 1,808, and the next read, finding none, ends the loop; a
    // blocking descriptor would hang there.
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return;  // nothing more now, or the terminal's other side is gone (EIO)
    }
}

}  // namespace

RunResult RunScan(const std::vector<std::string>& args, const RunSettings& settings) {
    TempDir capture;  // never inside the directory scanned
    const std::string outPath = capture / "stdout";
    const std::string errPath = capture / "stderr";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);

    int master = -1;
    int slave = -1;
    std::string terminalName;
    if (settings.stderrOnTerminal) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        // ptsname returns a static buffer that a later call may overwrite, hence the copy.
        terminalName = ::ptsname(master);
        // Our own hold on the terminal keeps it open after the child's end, so that what the
        // child wrote last can still be read.
        slave = ::open(terminalName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        posix_spawn_file_actions_addopen(&actions, 2, terminalName.c_str(), O_RDWR | O_NOCTTY, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    }
    if (!settings.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, settings.cwd.c_str());

    // argv points into these strings, so the vector has to be complete before the first data() is
    // taken: growing it later could move the strings.
    std::vector<std::string> argStrings;
    argStrings.push_back(VELBRIN_SCAN_BINARY);
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc =
        ::posix_spawn(&pid, VELBRIN_SCAN_BINARY, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " VELBRIN_SCAN_BINARY);

    RunResult result;
    int wstatus = 0;
    if (master >= 0) {
        // Keep reading the terminal while the child runs, so that it never blocks on a full one.
        for (;;) {
            // Our own hold on the terminal also means that the child's exit raises no hang-up
            // here, so the 50 ms limit is what lets the loop reach waitpid when nothing is
            // printed.
            pollfd p{master, POLLIN, 0};
            ::poll(&p, 1, 50);
            Drain(master, result.err);
            const pid_t done = ::waitpid(pid, &wstatus, WNOHANG);
            if (done == pid) break;
        }
        // Takes what the child wrote between the last read and its exit.
        Drain(master, result.err);
        ::close(master);
        if (slave >= 0) ::close(slave);
    } else {
        while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
        }
        result.err = ReadText(errPath);
    }
    result.out = ReadText(outPath);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.killedBy = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    return result;
}

RunResult RunScanAndSignal(const std::vector<std::string>& args, const RunSettings& settings,
                           const std::vector<SignalStep>& steps) {
    TempDir capture;
    const std::string outPath = capture / "stdout";
    int errPipe[2];
    // Close-on-exec on both ends leaves the child just the copy that dup2 makes as its descriptor
    // 2.
    if (::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    if (!settings.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, settings.cwd.c_str());
    // The child starts with the default handling of the signals, whatever the test runner has.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    // An ignored or blocked signal stays so across exec. SIGINT and SIGTERM are reset and the mask
    // is emptied, and both settings take effect just because of these flags.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> argStrings;
    argStrings.push_back(VELBRIN_SCAN_BINARY);
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc =
        ::posix_spawn(&pid, VELBRIN_SCAN_BINARY, &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(errPipe[1]);
    if (rc != 0) {
        ::close(errPipe[0]);
        throw std::runtime_error("cannot start " VELBRIN_SCAN_BINARY);
    }
    ::fcntl(errPipe[0], F_SETFL, ::fcntl(errPipe[0], F_GETFL) | O_NONBLOCK);

    RunResult result;
    int wstatus = 0;
    size_t sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
        pollfd p{errPipe[0], POLLIN, 0};
        ::poll(&p, 1, 20);
        Drain(errPipe[0], result.err);
        // One step per round at most, so stderr is read again between two signals. The child is
        // still unreaped here, so its pid cannot belong to another process.
        if (sent < steps.size() && steps[sent].when(result.err)) {
            if (sent == 0) result.errAtSignal = result.err;
            ::kill(pid, steps[sent].signal);
            ++sent;
        }
        const pid_t done = ::waitpid(pid, &wstatus, WNOHANG);
        if (done == pid) break;
        // A child that outlasts the minute is killed, so the result shows killedBy 9 instead of
        // the test hanging.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &wstatus, 0);
            break;
        }
    }
    Drain(errPipe[0], result.err);
    ::close(errPipe[0]);
    result.out = ReadText(outPath);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.killedBy = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    return result;
}

}  // namespace velbrin::testing
