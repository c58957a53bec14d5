// Special files and faults: each file gets its verdict in bounded time and memory, and the scan
// goes on to the next one. The scans run in processes of their own (the core's scan through its
// probe, and velbrin-scan), so that a hang or a runaway allocation fails the test instead of
// taking the test program with it.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>  // first: jerror.h needs what it defines
#include <jerror.h>
}

#include "jpeg_builder.h"
#include "picture_bytes.h"
#include "scan_runs.h"

namespace velbrin::testing {
namespace {

using ::testing::HasSubstr;

std::string JpegError(int code) { return "JPEG error #" + std::to_string(code); }

// A complete picture: the scan calls it good.
std::vector<uint8_t> GoodJpeg() { return SolidJpeg(32, 32, {30, 90, 200}); }

// A 16 x 16 picture whose frame header declares 65500 x 65500: the data run out at once and the
// rest decodes as mid-gray, so a complete decode judges it cut off.
std::vector<uint8_t> HugeDeclaredJpeg(bool progressive) {
    JpegSpec spec;
    spec.progressive = progressive;
    return WithDeclaredSize(SolidJpeg(16, 16, {200, 40, 40}, spec), 65500, 65500);
}

void ExpectBoundedMemory(const CoreScanRun& run) {
    if (kUnderAddressSanitizer) return;  // resident memory is AddressSanitizer's, not ours
    EXPECT_LT(run.rssAfterKb - run.rssBeforeKb, kMemoryBoundKb)
        << "peak before " << run.rssBeforeKb << " kB, after " << run.rssAfterKb << " kB";
}

void ExpectFinished(const CoreScanRun& run) {
    ASSERT_FALSE(run.process.timedOut) << "the scan did not end within " << kScanTimeout.count() << " s";
    ASSERT_TRUE(run.Finished()) << "exit " << run.process.exitCode << ", signal " << run.process.signal
                                << "\n" << run.process.out << run.process.err;
}

struct SpecialFile {
    std::string name;
    std::function<void(const std::string& path)> make;
    std::string reason;  // what fails it, as the scan's error says
};

// Every special file but the two that need another process (unreadable, open for writing).
std::vector<SpecialFile> SpecialFiles() {
    const auto bytes = [](std::vector<uint8_t> b) {
        return [b](const std::string& path) { WriteFile(path, b); };
    };
    const auto symlinkTo = [](const std::string& target) {
        return [target](const std::string& path) { ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0); };
    };
    return {
        {"dangling.jpg", symlinkTo("no-such-file.jpg"), "Cannot open file DANGLING.JPG"},
        {"empty.jpg", bytes({}), "Read beyond end of file"},
        {"huge.jpg", bytes(HugeDeclaredJpeg(false)), "Found a bad one: HUGE.JPG"},
        {"huge-progressive.jpg", bytes(HugeDeclaredJpeg(true)), JpegError(JERR_NO_BACKING_STORE)},
        {"one.jpg", bytes({0xFF}), JpegError(JERR_NO_SOI)},
        // Listed, then gone before its test.
        {"vanished.jpg", [](const std::string& path) { WriteFile(path, GoodJpeg()); ::unlink(path.c_str()); },
         "Cannot open file VANISHED.JPG"},
        {"x.jpg", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); },
         "Cannot open file X.JPG"},
        {"y.jpg", symlinkTo("/dev/zero"), "Cannot open file Y.JPG"},
        {"y-random.jpg", symlinkTo("/dev/urandom"), "Cannot open file Y-RANDOM.JPG"},
        {"z.jpg", [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0); },
         "Cannot open file Z.JPG"},
    };
}

TEST(SpecialFilesTest, CoreScanGivesEachItsVerdictAndGoesOn) {
    TempDir dir;
    // Good files before, between and after the special ones, in list order.
    std::vector<std::string> names = {"a-good.jpg"};
    WriteFile(dir / "a-good.jpg", GoodJpeg());
    const auto specials = SpecialFiles();
    for (const SpecialFile& special : specials) {
        special.make(dir / special.name);
        names.push_back(special.name);
        if (names.size() == 6) {
            WriteFile(dir / "m-good.jpg", GoodJpeg());
            names.push_back("m-good.jpg");
        }
    }
    WriteFile(dir / "zz-good.jpg", GoodJpeg());
    names.push_back("zz-good.jpg");

    const CoreScanRun run = RunCoreScan(dir.path(), names);
    ExpectFinished(run);
    std::string expectedResults;
    for (const SpecialFile& special : specials) {
        SCOPED_TRACE(special.name);
        ASSERT_EQ(run.files.count(special.name), 1u);
        EXPECT_FALSE(run.files.at(special.name).good);
        EXPECT_EQ(run.files.at(special.name).reason, special.reason);
        expectedResults += special.name + "\r\n";
    }
    for (const char* good : {"a-good.jpg", "m-good.jpg", "zz-good.jpg"}) {
        EXPECT_TRUE(run.files.at(good).good) << good << ": " << run.files.at(good).reason;
    }
    EXPECT_EQ(run.results, expectedResults);
    EXPECT_EQ(run.summary, "3 Good Images. 10 Images would not load. 13 Total Tested Images.");
    ExpectBoundedMemory(run);
}

// A file its user may not read. Root reads every file, so as root the scan runs as "nobody".
TEST(SpecialFilesTest, CoreScanFailsAnUnreadableFileAndGoesOn) {
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    WriteFile(dir / "u.jpg", GoodJpeg());
    ASSERT_EQ(::chmod((dir / "u.jpg").c_str(), 0), 0);
    WriteFile(dir / "v-good.jpg", GoodJpeg());

    ProcessOptions options;
    if (const auto nobody = NobodyWhenRoot()) {
        options.user = nobody->first;
        options.group = nobody->second;
        // The probe must be reachable for that user: a build under a private home is not.
        const ProcessResult reach = RunProcess({CoreScanProbe()}, options);
        if (reach.exitCode == 127) GTEST_SKIP() << "the probe cannot run as nobody: " << reach.err;
    } else if (::geteuid() == 0) {
        GTEST_SKIP() << "running as root with no user \"nobody\" to become";
    } else if (::access((dir / "u.jpg").c_str(), R_OK) == 0) {
        GTEST_SKIP() << "this user reads files of mode 000";
    }
    const CoreScanRun run = RunCoreScan(dir.path(), {"u.jpg", "v-good.jpg"}, options);
    ExpectFinished(run);
    EXPECT_FALSE(run.files.at("u.jpg").good);
    EXPECT_EQ(run.files.at("u.jpg").reason, "Cannot open file U.JPG");
    EXPECT_TRUE(run.files.at("v-good.jpg").good) << run.files.at("v-good.jpg").reason;
    EXPECT_EQ(run.summary, "1 Good Images. 1 Images would not load. 2 Total Tested Images.");
}

// Another process holds a file open for writing until it is told to let go.
class Writer {
public:
    explicit Writer(const std::string& path) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(release_) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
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
        opened_ = ::read(ready[0], &c, 1) == 1 && c == 'y';
        ::close(ready[0]);
    }
    ~Writer() {
        ::close(release_[1]);
        ::waitpid(pid_, nullptr, 0);
    }
    bool opened() const { return opened_; }

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    bool opened_ = false;
};

// Whether this file system grants read leases, by which an open sees another process's writer.
bool LeasesWork(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    const bool granted = ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    if (granted) ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::close(fd);
    return granted;
}

TEST(SpecialFilesTest, CoreScanFailsAFileOpenForWritingElsewhere) {
    TempDir dir;
    WriteFile(dir / "w.jpg", GoodJpeg());
    WriteFile(dir / "w2-good.jpg", GoodJpeg());
    if (!LeasesWork(dir / "w.jpg")) GTEST_SKIP() << "no read leases on " << dir.path();
    {
        Writer writer(dir / "w.jpg");
        ASSERT_TRUE(writer.opened());
        const CoreScanRun run = RunCoreScan(dir.path(), {"w.jpg", "w2-good.jpg"});
        ExpectFinished(run);
        EXPECT_FALSE(run.files.at("w.jpg").good);
        EXPECT_EQ(run.files.at("w.jpg").reason, "Cannot open file W.JPG");
        EXPECT_TRUE(run.files.at("w2-good.jpg").good);
    }
    // Once the writer has let go, the same file is good.
    const CoreScanRun after = RunCoreScan(dir.path(), {"w.jpg"});
    ExpectFinished(after);
    EXPECT_TRUE(after.files.at("w.jpg").good) << after.files.at("w.jpg").reason;
}

}  // namespace
}  // namespace velbrin::testing
