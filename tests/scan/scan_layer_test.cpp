// The scan layer as a library in a host process: it leaves the current directory to the host's
// other threads, and keeps only lasting failures in the verdict cache.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/platform.h"
#include "scan/scan_run.h"
#include "support/jpeg_builder.h"
#include "support/picture_builders.h"

namespace velbrin::scan {
namespace {

using testing::ScopedCurrentDir;
using testing::TempDir;

// One thread opens a file by its relative name over and over while another lists and scans a
// tree as often: every open finds the file, and every scan finds the tree as it is.
TEST(ScanLayerTest, ListingAndScanningLeaveTheCurrentDirectoryToOtherThreads) {
    TempDir home;
    testing::WriteFile(home / "notes.txt", {'n'});
    TempDir pictures;
    std::filesystem::create_directories(pictures / "sub/deeper");
    const auto jpeg = testing::SolidJpeg(16, 16, {200, 10, 10});
    for (const char* name : {"a.jpg", "b.jpg", "sub/c.jpg", "sub/deeper/d.jpg"}) {
        testing::WriteFile(pictures / name, jpeg);
    }
    testing::WriteFile(pictures / "sub/bad.jpg", {0xFF, 0xD8, 0xFF});
    ScopedCurrentDir inHome(home.path());

    ScanRequest request;
    request.operands = {pictures.path()};
    request.recursive = true;
    request.jobs = 1;
    std::atomic<int> failedOpens{0};
    std::atomic<int> wrongScans{0};
    std::thread opener([&] {
        for (int i = 0; i < 10000; ++i) {
            const int fd = ::open("notes.txt", O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                ++failedOpens;
            } else {
                ::close(fd);
            }
        }
    });
    std::thread scanner([&] {
        for (int i = 0; i < 2000; ++i) {
            const ScanPlan listed = ListDirectoryPlan(pictures.path(), "*.jpg", true);
            const ScanReport report = RunScanRequest(request);
            if (listed.items.size() != 5 || report.counts.good != 4 || report.counts.failed != 1) {
                ++wrongScans;
            }
        }
    });
    opener.join();
    scanner.join();
    EXPECT_EQ(failedOpens.load(), 0);
    EXPECT_EQ(wrongScans.load(), 0);
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(home.path()));
}

// A disk that fails a read part-way through a file.
bool FailFlakyAfterItsFirstBytes(const std::string& path, size_t offset) {
    return offset > 0 && path.ends_with("/flaky.jpg");
}

class ReadFaultGuard {
public:
    ReadFaultGuard() { platform::SetReadFaultHook(FailFlakyAfterItsFirstBytes); }
    ~ReadFaultGuard() { platform::SetReadFaultHook(nullptr); }
};

const FileVerdict& VerdictOf(const ScanReport& report, const std::string& name) {
    for (const auto& entry : report.files) {
        if (entry.item.shown == name) return entry.verdict;
    }
    throw std::runtime_error("not in the report: " + name);
}

// "Stream read error" both from a read the disk failed part-way and from a file too short for
// its own header: only the second says something about the file, and only it is cached. The
// next run tests the first again, and finds it good.
TEST(ScanLayerTest, AReadErrorPartWayIsNotCachedAndTheNextRunTestsTheFileAgain) {
    TempDir dir;
    TempDir cacheDir;
    testing::WriteFile(dir / "flaky.jpg", testing::NoisyJpeg(64, 48, false));
    const auto emf = testing::EmfBuilder().build();
    // Its header declares more bytes than the file holds.
    testing::WriteFile(
        dir / "short.emf",
        testing::EmfBuilder().declaredSize(static_cast<uint32_t>(emf.size()) + 100).build());
    // A verdict is stored only for a file that has not changed within the last second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));

    ScanRequest request;
    request.operands = {dir.path()};
    request.mask = "*.jpg;*.emf";
    request.cache = {.use = true, .file = cacheDir / "v.sqlite"};
    ScanReport first;
    {
        const ReadFaultGuard failing;
        first = RunScanRequest(request);
    }
    const FileVerdict& flaky = VerdictOf(first, "flaky.jpg");
    EXPECT_FALSE(flaky.good);
    EXPECT_EQ(flaky.error, "Stream read error");
    EXPECT_FALSE(flaky.lasting);
    const FileVerdict& cut = VerdictOf(first, "short.emf");
    EXPECT_EQ(cut.error, "Stream read error");
    EXPECT_TRUE(cut.lasting);
    EXPECT_EQ(first.cache.stored, 1u);

    const ScanReport second = RunScanRequest(request);
    EXPECT_TRUE(VerdictOf(second, "flaky.jpg").good) << VerdictOf(second, "flaky.jpg").error;
    EXPECT_EQ(VerdictOf(second, "short.emf").error, "Stream read error");
    EXPECT_EQ(second.cache.tested, 1u);
    EXPECT_EQ(second.cache.fromCache, 1u);
}

}  // namespace
}  // namespace velbrin::scan
