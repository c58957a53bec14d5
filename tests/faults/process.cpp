/*
 * Runs a program in a child process with a time limit and collects its output, exit status and
 * peak memory. RunProcess builds the argument and environment arrays, forks, and reads both pipes
 * until they reach end of file or the deadline passes, then reaps the child. ExecChild sets up
 * descriptors, user and directory on the child's side and reports a failed step on the error pipe
 * with exit code 127.
 */
#include "process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace velbrin::testing {

namespace {

long OwnPeakRssKb() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecChild(char* const* argv, char* const* envp, const ProcessOptions& options,
                            int outFd, int errFd) {
    const auto fail = [errFd](const char* what) {
        const char* reason = std::strerror(errno);
        (void)!::write(errFd, what, std::strlen(what));
        (void)!::write(errFd, ": ", 2);
        (void)!::write(errFd, reason, std::strlen(reason));
        (void)!::write(errFd, "\n", 1);
        ::_exit(127);
    };
    const int devNull = ::open("/dev/null", O_RDONLY);
    // The pipe ends are close-on-exec, but the copies dup2 makes at 0, 1 and 2 are not, so the new
    // program keeps just these.
    if (devNull < 0 || ::dup2(devNull, 0) < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0) {
        fail("redirect");
    }
    // Groups go before the user, because a process that has given up root may no longer change
    // them. The chdir comes last, so it is made with the child's final permissions.
    if (options.group && (::setgroups(0, nullptr) != 0 || ::setgid(*options.group) != 0))
        fail("setgid");
    if (options.user && ::setuid(*options.user) != 0) fail("setuid");
    if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0)
        fail("chdir");
    ::execve(argv[0], argv, envp);
    fail("exec");
    ::_exit(127);
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    if (argv.empty()) throw std::invalid_argument("RunProcess: no program");
    // Everything the child needs is prepared before the fork.
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.insert(env.end(), options.environment.begin(), options.environment.end());
    // Pointers are taken only after the last insertion, since growing env could move its strings
    // and leave them dangling.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    ProcessResult result;
    result.parentRssKbAtStart = OwnPeakRssKb();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) ExecChild(argp.data(), envp.data(), options, outPipe[1], errPipe[1]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);

    const auto deadline = start + options.timeout;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        // Both pipes are watched together, since a child blocked on one full pipe would never
        // finish the other. On a timeout poll returns 0, no revents is set, and the next pass
        // finds the deadline reached.
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not just POLLIN: a hang-up without data has to reach the
            // read that returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll ignores negative descriptors, so the finished pipe drops out while the
                // other is still read.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& fd : fds) {
        if (fd.fd >= 0) ::close(fd.fd);
    }
    int status = 0;
    struct rusage usage {};
    // Also reaps a child killed at the deadline; its result then carries a signal, and the output
    // read so far is kept.
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.maxRssKb = usage.ru_maxrss;
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

std::optional<std::pair<uid_t, gid_t>> NobodyWhenRoot() {
    if (::geteuid() != 0) return std::nullopt;
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) return std::nullopt;
    return std::make_pair(nobody->pw_uid, nobody->pw_gid);
}

// Empty entries are skipped. With "/usr/bin::/bin", begin goes 0, 9, 10, then 15, which is past
// the size of 14 and ends the loop.
std::string FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t begin = 0;
    while (begin <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', begin), dirs.size());
        const std::string candidate = dirs.substr(begin, end - begin) + "/" + program;
        if (end > begin && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        begin = end + 1;
    }
    return {};
}

}  // namespace velbrin::testing
