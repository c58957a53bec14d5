/*
 * Runs programs for tests in forked children and collects what they print, how they end and what
 * they cost. RunProcess prepares what the child needs, forks and leaves the child to ExecChild,
 * while the parent reads the output, sends the requested signals and watches the deadline before
 * it reaps the child. When the tests run as root, a program can run as an unprivileged user from a
 * copy kept in a shared folder. A forked helper can also hold a file open for writing, kept in
 * step with the test through two pipes.
 */
#include "support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>

extern char** environ;

namespace velbrin::testing {

namespace {

// On Linux ru_maxrss is in kilobytes and is a high-water mark, so it does not fall when memory is
// freed.
long OwnPeakRssKb() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// In the child between fork and exec: only async-signal-safe calls.
// errFd is -1 when stderr goes to the terminal named terminal.
[[noreturn]] void ExecChild(char* const* argv, char* const* envp, const ProcessOptions& options,
                            int outFd, int errFd, const char* terminal) {
    if (errFd < 0) errFd = ::open(terminal, O_RDWR | O_NOCTTY);
    if (errFd < 0) ::_exit(127);
    // A failed step below ends here: its name and the reason go to the child's stderr and the exit
    // status is 127, so the caller finds for example "exec: No such file or directory" in err.
    // errno is read before the writes, which could change it.
    const auto fail = [errFd](const char* what) {
        const char* reason = std::strerror(errno);
        (void)!::write(errFd, what, std::strlen(what));
        (void)!::write(errFd, ": ", 2);
        (void)!::write(errFd, reason, std::strlen(reason));
        (void)!::write(errFd, "\n", 1);
        ::_exit(127);
    };
    const int devNull = ::open("/dev/null", O_RDONLY);
    // The pipe ends are close-on-exec but the copies made by dup2 are not, so the program keeps
    // the pipes as its descriptors 1 and 2.
    if (devNull < 0 || ::dup2(devNull, 0) < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0) {
        fail("redirect");
    }
    // The signal mask and ignored signals survive exec, so both are reset here.
    sigset_t none;
    sigemptyset(&none);
    if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0 || ::signal(SIGINT, SIG_DFL) == SIG_ERR ||
        ::signal(SIGTERM, SIG_DFL) == SIG_ERR) {
        fail("signals");
    }
    // The groups go before the user: once setuid has given up root, setgroups and setgid would be
    // refused.
    if (options.group && (::setgroups(0, nullptr) != 0 || ::setgid(*options.group) != 0))
        fail("setgid");
    if (options.user && ::setuid(*options.user) != 0) fail("setuid");
    // This follows the switch of user, so the directory must be one that user can enter.
    if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0)
        fail("chdir");
    ::execve(argv[0], argv, envp);
    fail("exec");
    ::_exit(127);
}

}  // namespace

// Failures to set up the child throw; a program that cannot be started, fails or runs too long is
// reported in the result instead.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    if (argv.empty()) throw std::invalid_argument("RunProcess: no program");
    // Everything the child needs is prepared before the fork.
    std::vector<std::string> args = argv;
    // The program sees the copy's path as its argv[0] in this case.
    if (options.user && *options.user != ::geteuid()) args[0] = ReachableCopy(argv[0]);
    std::vector<char*> argp;
    // These point into the strings of args, which must stay unchanged until the child has called
    // execve.
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.insert(env.end(), options.environment.begin(), options.environment.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int outPipe[2], errPipe[2] = {-1, -1};
    // Close-on-exec keeps these ends out of other programs started meanwhile, where a stray write
    // end would hold back the end of the output.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 ||
        (!options.stderrOnTerminal && ::pipe2(errPipe, O_CLOEXEC) != 0)) {
        throw std::runtime_error("pipe failed");
    }
    // stderr on a terminal: the child opens the terminal's other side, and so does this process,
    // whose hold keeps it open after the child's end so that what the child wrote last can still
    // be read.
    int master = -1;
    int slave = -1;
    std::string terminal;
    if (options.stderrOnTerminal) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        terminal = ::ptsname(master);
        slave = ::open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ProcessResult result;
    result.parentRssKbAtStart = OwnPeakRssKb();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // This never returns, so only the parent goes on below. An errPipe[1] of -1 makes the
        // child open the terminal.
        ExecChild(argp.data(), envp.data(), options, outPipe[1], errPipe[1], terminal.c_str());
    }
    ::close(outPipe[1]);
    // The parent must drop its write ends, or its reads would never see the end of the output.
    if (errPipe[1] >= 0) ::close(errPipe[1]);

    const auto deadline = start + options.timeout;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {master >= 0 ? master : errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    // The terminal never reports an end while this process holds it: the pipes decide.
    int open = master >= 0 ? 1 : 2;
    size_t signalsSent = 0;
    while (open > 0) {
        // At most one signal goes out in a pass, in list order, so a condition that stays false
        // holds back those after it. The child is not reaped before the loop ends, so pid still
        // names it even if it has exited.
        if (signalsSent < options.signals.size() && options.signals[signalsSent].when(result.err)) {
            if (signalsSent == 0) result.errAtFirstSignal = result.err;
            ::kill(pid, options.signals[signalsSent].signal);
            ++signalsSent;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Output read so far is kept, and wait4 below collects the killed child.
        if (left.count() <= 0) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        // With a signal still to send, its condition is looked at again every 20 ms.
        if (signalsSent < options.signals.size())
            left = std::min(left, std::chrono::milliseconds(20));
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        for (int i = 0; i < 2; ++i) {
            // A closed write end can show as POLLHUP without POLLIN, so any event leads to a read,
            // which then returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (fds[i].fd == master) {
                continue;  // nothing there now
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll skips negative descriptors, and the closing after the loop sees that this
                // end is done.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // Pipe ends are still open here only if the loop broke off early. The terminal stays open for
    // the last reads below.
    if (master < 0 && fds[1].fd >= 0) ::close(fds[1].fd);
    if (fds[0].fd >= 0) ::close(fds[0].fd);
    int status = 0;
    struct rusage usage {};
    // wait4 gives the usage of this one child, where RUSAGE_CHILDREN would mix in earlier ones.
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (master >= 0) {
        // What the child wrote to the terminal last.
        for (;;) {
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) {
                result.err.append(buffer, static_cast<size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                // The master is non-blocking, so an empty terminal ends the loop with an error; a
                // blocking read would wait on, since slave is still open.
                break;
            }
        }
        ::close(master);
        ::close(slave);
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
    // getpwnam's record may be overwritten by a later call, so the ids are copied out.
    return std::make_pair(nobody->pw_uid, nobody->pw_gid);
}

bool RunAsUserBoundByPermissions(ProcessOptions& options, std::string& why) {
    if (::geteuid() != 0) return true;
    const auto nobody = NobodyWhenRoot();
    if (!nobody) {
        why = "running as root, and there is no user \"nobody\" whom permissions bind";
        return false;
    }
    options.user = nobody->first;
    options.group = nobody->second;
    return true;
}

namespace {

// The folder of the copies, removed with them when the test process ends (not when a child of it
// forked by a test ends).
class CopiesFolder {
public:
    ~CopiesFolder() {
        // A forked child that exits normally runs this destructor too, hence the check of the
        // process id. The error code keeps a failed removal from throwing.
        if (!path_.empty() && ::getpid() == owner_) {
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
        }
    }
    std::string CopyOf(const std::string& path) {
        // The lock is held while copying, so two threads asking for one program share a single
        // copy.
        const std::lock_guard<std::mutex> lock(mutex_);
        if (const auto found = copies_.find(path); found != copies_.end()) return found->second;
        if (path_.empty()) {
            std::string pattern =
                (std::filesystem::temp_directory_path() / "velbrin-programs-XXXXXX").string();
            // mkdtemp fills in the X's in place and makes the folder for its owner alone, so it is
            // opened for other users to enter.
            if (::mkdtemp(pattern.data()) == nullptr || ::chmod(pattern.c_str(), 0755) != 0) {
                throw std::runtime_error("cannot make a folder for the programs' copies");
            }
            path_ = pattern;
            owner_ = ::getpid();
        }
        // The number keeps programs of the same name apart: /a/tool and /b/tool become 0-tool and
        // 1-tool.
        const std::string copy = path_ + "/" + std::to_string(copies_.size()) + "-" +
                                 std::filesystem::path(path).filename().string();
        std::filesystem::copy_file(path, copy);
        std::filesystem::permissions(copy, std::filesystem::perms(0755));
        copies_.emplace(path, copy);
        return copy;
    }

private:
    std::mutex mutex_;
    std::string path_;
    pid_t owner_ = 0;
    std::map<std::string, std::string> copies_;
};

}  // namespace

std::string ReachableCopy(const std::string& path) {
    static CopiesFolder folder;
    return folder.CopyOf(path);
}

void OpenToAll(const std::string& dir) {
    namespace fs = std::filesystem;
    fs::permissions(dir, fs::perms(0755));
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        // Changing permissions follows a link and could reach a file outside dir.
        if (entry.is_symlink()) continue;
        fs::permissions(entry.path(), fs::perms(entry.is_directory() ? 0755 : 0644));
    }
}

std::string FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t begin = 0;
    while (begin <= dirs.size()) {
        // For "/usr/bin:/bin" the entries are at 0 to 8 and 9 to 13; begin then becomes 14, past
        // the size of 13, and the loop ends. Empty entries are skipped.
        const size_t end = std::min(dirs.find(':', begin), dirs.size());
        const std::string candidate = dirs.substr(begin, end - begin) + "/" + program;
        if (end > begin && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        begin = end + 1;
    }
    return {};
}

// Returns only after the child has reported its open, so opened() is settled from the start.
OtherProcessWriter::OtherProcessWriter(const std::string& path) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(release_) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Without O_CREAT the file must already exist, and its contents are left alone.
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
        char c = fd >= 0 ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        ::close(release_[1]);
        (void)!::read(release_[0], &c, 1);  // until the test closes its end
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release_[0]);
    char c = 'n';
    // If the child dies before reporting, the read returns 0 and opened_ stays false.
    opened_ = ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
}

// Closing this end wakes the child from its read; the wait ensures that the writer is gone on
// return.
OtherProcessWriter::~OtherProcessWriter() {
    ::close(release_[1]);
    ::waitpid(pid_, nullptr, 0);
}

bool LeasesWork(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    // A read lease needs a descriptor opened read-only and is refused while the file is open for
    // writing, so ask before starting a writer.
    const bool granted = ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    if (granted) ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::close(fd);
    return granted;
}

}  // namespace velbrin::testing
