#pragma once
// Runs a program in a child process with a time limit, and reports its output, its exit status
// and its peak memory; and keeps a file open for writing in another process.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velbrin::testing {

// A signal for the child, sent as soon as what it has written to stderr so far satisfies `when`.
struct SignalStep {
    int signal;
    std::function<bool(const std::string& err)> when;
};

struct ProcessOptions {
    std::string workingDirectory;       // empty: the test's own
    std::chrono::seconds timeout{120};  // then the child is killed
    // Switch to this user (and its group) first. The program then runs from a copy that every
    // user can reach (ReachableCopy), since the build folder may lie in a private directory.
    std::optional<uid_t> user;
    std::optional<gid_t> group;
    std::vector<std::string> environment;  // "NAME=value" added to the test's own
    bool stderrOnTerminal = false;         // stderr goes to a pseudo-terminal instead of a pipe
    std::vector<SignalStep> signals;       // sent one after the other
};

struct ProcessResult {
    int exitCode = -1;  // -1 when the child did not exit normally
    int signal = 0;     // the signal that ended it, if one did
    bool timedOut = false;
    std::string out;
    std::string err;
    std::string errAtFirstSignal;  // stderr as it was when the first of the signals went
    long maxRssKb = 0;             // the child's peak resident memory
    double seconds = 0;
    // The peak memory of this process when the child was started: a forked child's peak starts
    // from there, so growth is maxRssKb minus this.
    long parentRssKbAtStart = 0;
};

// Runs argv[0] (a path) with the arguments argv[1...]. Stdin is /dev/null; the child starts with
// SIGINT and SIGTERM at their default action and no signal blocked, whatever the test runner has.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The "nobody" user's ids, when this process runs as root and may become that user.
std::optional<std::pair<uid_t, gid_t>> NobodyWhenRoot();

// Permissions bind every user but root. A test of what its user may not read or write runs its
// programs with these options: as this process's user when that is not root, and as "nobody"
// when it is. False when this process is root and there is no user "nobody" to become; the
// test cannot run then, and `why` says so.
bool RunAsUserBoundByPermissions(ProcessOptions& options, std::string& why);

// A copy of the program at `path` that every user can run, in a folder of the system's
// temporary directory made for this test process (removed when it ends); one copy per program.
std::string ReachableCopy(const std::string& path);

// Opens `dir` and everything under it to every user (folders 0755, files 0644), for a program
// run as another user; a test closes what it means to be closed afterwards.
void OpenToAll(const std::string& dir);

// Whether this build runs under AddressSanitizer, whose shadow memory and quarantine make
// resident memory no measure of the program's own.
constexpr bool kUnderAddressSanitizer =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

// Finds a program on PATH; empty when there is none.
std::string FindOnPath(const std::string& program);

// Another process holds a file open for writing until this object goes.
class OtherProcessWriter {
public:
    explicit OtherProcessWriter(const std::string& path);
    ~OtherProcessWriter();
    OtherProcessWriter(const OtherProcessWriter&) = delete;
    OtherProcessWriter& operator=(const OtherProcessWriter&) = delete;
    // Whether the other process could open the file.
    bool opened() const { return opened_; }

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    bool opened_ = false;
};

// Whether the file system holding path grants read leases, by which an open sees another
// process's writer. Where it does not, a writer elsewhere cannot be noticed, and the tests of
// that case skip.
bool LeasesWork(const std::string& path);

}  // namespace velbrin::testing
