// Read-only proof: after a scan of a directory of mixed fixtures, every file's bytes, size,
// modification and change times and the directory's entries are as they were; no file in it was
// opened for writing (inotify sees no write-close, no change and no new or removed entry); and,
// where strace can trace, the scan made no system call that opens anything for writing or changes
// a file system entry.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "scan_runs.h"
#include "support/fixture_bytes.h"
#include "support/jpeg_builder.h"
#include "support/picture_builders.h"

namespace velbrin::testing {
namespace {

namespace fs = std::filesystem;

// What a scan must leave as it found it, for one directory entry.
struct EntryState {
    mode_t mode = 0;
    ino_t inode = 0;
    nlink_t links = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};
    std::vector<uint8_t> bytes;  // of a regular file
    std::string linkTarget;      // of a symbolic link

    auto Key() const {
        return std::tie(mode, inode, links, size, mtime.tv_sec, mtime.tv_nsec, ctime.tv_sec,
                        ctime.tv_nsec, bytes, linkTarget);
    }
    bool operator==(const EntryState& other) const { return Key() == other.Key(); }
};

// Every entry under root, by its relative path; the keys are the directories' entry lists.
std::map<std::string, EntryState> Snapshot(const std::string& root) {
    std::map<std::string, EntryState> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0) << entry.path();
        EntryState state;
        state.mode = st.st_mode;
        state.inode = st.st_ino;
        state.links = st.st_nlink;
        state.size = st.st_size;
        state.mtime = st.st_mtim;
        state.ctime = st.st_ctim;
        if (S_ISREG(st.st_mode) && (st.st_mode & S_IRUSR)) state.bytes = ReadFile(entry.path());
        if (S_ISLNK(st.st_mode)) state.linkTarget = fs::read_symlink(entry.path()).string();
        entries[fs::relative(entry.path(), root).string()] = state;
    }
    // The directory itself: its times change when an entry is added, removed or renamed.
    struct stat st {};
    EXPECT_EQ(::lstat(root.c_str(), &st), 0);
    entries["."] =
        EntryState{st.st_mode, st.st_ino, st.st_nlink, st.st_size, st.st_mtim, st.st_ctim, {}, {}};
    return entries;
}

// The mixed fixtures: pictures good and bad of every kind, other files, a hidden file, a read-only
// file, a symbolic link and a subdirectory.
std::vector<std::string> MakeMixedFixtures(const TempDir& dir) {
    JpegRecipe progressive;
    progressive.progressive = true;
    const std::vector<uint8_t> good = SolidJpeg(40, 30, {120, 60, 30});
    std::vector<uint8_t> cut = SolidJpeg(64, 64, {250, 250, 250}, progressive);
    cut.resize(cut.size() / 2);
    WriteFile(dir / "good.jpg", good);
    WriteFile(dir / "Cut.JPG", cut);
    WriteFile(dir / "progressive.jpeg", SolidJpeg(24, 24, {0, 0, 0}, progressive));
    WriteFile(dir / "empty.jpg", {});
    WriteFile(dir / "huge.jpg", WithDeclaredSize(good, 65500, 4000));
    WriteFile(dir / "picture.bmp", BmpBuilder().width(5).height(3).bitsPerPixel(24).build());
    WriteFile(dir / "run-length.bmp", BmpBuilder()
                                          .width(8)
                                          .height(2)
                                          .bitsPerPixel(8)
                                          .compression(1)
                                          .pixels({8, 1, 0, 0, 8, 2, 0, 1})
                                          .build());
    WriteFile(dir / "icon.ico", IconBytes());
    WriteFile(dir / "drawing.emf", EmfBuilder().build());
    WriteFile(dir / "drawing.wmf", WmfBuilder().build());
    WriteFile(dir / "anim.gif", {'G', 'I', 'F', '8', '9', 'a'});
    WriteFile(dir / "notes.txt", {'h', 'i', '\n'});
    WriteFile(dir / ".hidden.jpg", good);
    WriteFile(dir / "readonly.jpg", good);
    EXPECT_EQ(::chmod((dir / "readonly.jpg").c_str(), 0444), 0);
    EXPECT_EQ(::symlink("good.jpg", (dir / "link.jpg").c_str()), 0);
    fs::create_directory(dir / "sub.jpg");
    WriteFile(dir / "sub.jpg/inner.jpg", good);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Watches a directory and its subdirectories for anything a writer would cause.
class ChangeWatch {
public:
    explicit ChangeWatch(const std::string& root) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        constexpr uint32_t kChanges = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE |
                                      IN_DELETE | IN_DELETE_SELF | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_MOVE_SELF;
        EXPECT_GE(::inotify_add_watch(fd_, root.c_str(), kChanges), 0);
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_directory() && !entry.is_symlink()) {
                EXPECT_GE(::inotify_add_watch(fd_, entry.path().c_str(), kChanges), 0);
            }
        }
    }
    ~ChangeWatch() { ::close(fd_); }
    // The events seen so far, as "name:mask" texts.
    std::vector<std::string> Events() {
        std::vector<std::string> seen;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) return seen;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                seen.push_back(std::string(event->len ? event->name : ".") + ":" +
                               std::to_string(event->mask));
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd_;
};

// The environment for a scan that runs under strace: LeakSanitizer stops the world with ptrace
// at exit, which a traced process cannot do.
const std::vector<std::string> kTracedEnvironment = {"ASAN_OPTIONS=detect_leaks=0"};

// Runs argv under strace and returns the calls that open for writing or change the file system;
// sets `skipped` when strace is missing or may not trace here.
std::vector<std::string> WritingCalls(const std::vector<std::string>& argv, const std::string& log,
                                      std::string& skipped) {
    static const char* const kCalls =
        "open,openat,openat2,creat,truncate,ftruncate,unlink,unlinkat,rename,renameat,renameat2,"
        "mkdir,mkdirat,rmdir,link,linkat,symlink,symlinkat,mknod,mknodat,chmod,fchmod,fchmodat,"
        "chown,fchown,fchownat,lchown,utime,utimes,utimensat,futimesat,setxattr,lsetxattr,"
        "fsetxattr,removexattr,lremovexattr,fremovexattr";
    const std::string tracer = FindOnPath("strace");
    if (tracer.empty()) {
        skipped = "strace is not installed";
        return {};
    }
    ProcessOptions options;
    options.environment = kTracedEnvironment;
    const std::vector<std::string> strace = {
        tracer, "-f", "-qq", "-e", "signal=none", "-e", std::string("trace=") + kCalls, "-o"};
    std::vector<std::string> probeArgv = strace;
    probeArgv.insert(probeArgv.end(), {log, "/bin/true"});
    const ProcessResult probe = RunProcess(probeArgv, options);
    if (probe.exitCode != 0) {
        skipped = "strace cannot trace here: " + probe.err;
        return {};
    }
    std::vector<std::string> traced = strace;
    traced.push_back(log);
    traced.insert(traced.end(), argv.begin(), argv.end());
    options.timeout = kScanTimeout;
    const ProcessResult run = RunProcess(traced, options);
    EXPECT_FALSE(run.timedOut);
    EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.err;  // 1: some files are bad

    // An open is a writing one when its flags ask for writing, creating or truncating; every
    // other call traced changes the file system. The flags follow the quoted path, which may
    // hold anything.
    static const std::set<std::string> kOpens = {"open", "openat", "openat2"};
    static const char* const kWritingFlags[] = {"O_WRONLY", "O_RDWR",   "O_CREAT",
                                                "O_TRUNC",  "O_APPEND", "O_TMPFILE"};
    std::vector<std::string> writing;
    int opens = 0;
    const std::vector<uint8_t> trace = ReadFile(log);
    for (const std::string& line : Lines(std::string(trace.begin(), trace.end()))) {
        // "1234 openat(AT_FDCWD, "x.jpg", O_RDONLY|O_NONBLOCK) = 3"; the second half of a call
        // that another thread interrupted ("<... openat resumed>") repeats nothing new.
        size_t at = 0;
        while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
        while (at > 0 && at < line.size() && line[at] == ' ') ++at;  // after strace -f's process id
        const size_t paren = line.find('(', at);
        if (paren == std::string::npos || line.find("resumed>") != std::string::npos) continue;
        const std::string call = line.substr(at, paren - at);
        if (kOpens.count(call) == 0) {
            writing.push_back(line);
            continue;
        }
        ++opens;
        size_t quote = line.find('"', paren);
        if (quote == std::string::npos) continue;
        for (++quote; quote < line.size() && line[quote] != '"'; ++quote) {
            if (line[quote] == '\\') ++quote;
        }
        const std::string flags = line.substr(quote, line.find_first_of(")<", quote) - quote);
        for (const char* flag : kWritingFlags) {
            if (flags.find(flag) != std::string::npos) {
                writing.push_back(line);
                break;
            }
        }
    }
    EXPECT_GT(opens, 0) << "the trace holds no open at all: " << log;
    return writing;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += "  " + line + "\n";
    return text;
}

// The scans under test, each as a command line over the fixture directory and its names: the
// core's scan of the names, the core's scan of the File list, and velbrin-scan over the tree with
// every file listed.
std::vector<std::pair<std::string, std::vector<std::string>>> Scans(
    const std::string& dir, const std::vector<std::string>& names) {
    std::vector<std::string> byName = {CoreScanProbe(), dir};
    byName.insert(byName.end(), names.begin(), names.end());
    std::vector<std::pair<std::string, std::vector<std::string>>> scans = {
        {"core scan of the names", byName},
        {"core scan of the File list", {CoreScanProbe(), "--list", "*", dir}},
    };
    if (!VelbrinScanBinary().empty()) {
        scans.push_back({"velbrin-scan",
                         {VelbrinScanBinary(), "--rules=classic", "--no-progress", "-r", "-j", "2",
                          "--mask", "*", dir}});
        scans.push_back({"velbrin-scan --json --strict",
                         {VelbrinScanBinary(), "--rules=classic", "--no-progress", "--json",
                          "--strict", "--mask", "*;*.JPG", dir}});
        // The thorough rules read every format, and look for zero bytes too.
        scans.push_back(
            {"velbrin-scan --rules=thorough --json",
             {VelbrinScanBinary(), "--rules=thorough", "--no-progress", "-r", "--json", dir}});
    }
    return scans;
}

TEST(ReadOnlyTest, ScansLeaveEveryFileAsItWas) {
    TempDir dir;
    const std::vector<std::string> names = MakeMixedFixtures(dir);
    const auto before = Snapshot(dir.path());
    ChangeWatch watch(dir.path());

    for (const auto& [what, argv] : Scans(dir.path(), names)) {
        SCOPED_TRACE(what);
        const ProcessResult run = RunProcess(argv, ProcessOptions{.timeout = kScanTimeout});
        ASSERT_FALSE(run.timedOut);
        // 1: some files are bad, as some are meant to be (the probe always ends with 0).
        ASSERT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.err;
        EXPECT_TRUE(run.out.find("Total Tested Images.") != std::string::npos ||
                    run.out.find(" files.\"") != std::string::npos)
            << run.out;
        EXPECT_EQ(watch.Events(), std::vector<std::string>{});
        EXPECT_TRUE(Snapshot(dir.path()) == before);
    }
}

TEST(ReadOnlyTest, ScansOpenNothingForWriting) {
    TempDir dir;
    const std::vector<std::string> names = MakeMixedFixtures(dir);
    TempDir logs;
    for (const auto& [what, argv] : Scans(dir.path(), names)) {
        SCOPED_TRACE(what);
        std::string skipped;
        const auto writing = WritingCalls(argv, logs / "trace", skipped);
        if (!skipped.empty()) GTEST_SKIP() << skipped;
        EXPECT_TRUE(writing.empty()) << "calls that write:\n" << Joined(writing);
    }
}

}  // namespace
}  // namespace velbrin::testing
