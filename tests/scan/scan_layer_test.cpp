// The scan layer as a library in a host process: it leaves the current directory to the host's
// other threads, and keeps only lasting failures in the verdict cache.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/platform.h"
#include "scan/scan_plan.h"
#include "scan/scan_run.h"
#include "support/jpeg_builder.h"
#include "support/picture_builders.h"
#include "support/process.h"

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

// What a recursive listing gives, all of it: the items, the unreadable directories, and the
// directories the cache's hook is told of with their files, in order.
struct TreeListing {
    std::vector<std::string> items;  // shown, listed and opened name of each
    std::vector<std::string> unreadable;
    std::vector<std::string> told;  // directory and its files' first index and count
    bool operator==(const TreeListing&) const = default;
};

TreeListing ListTreeWith(const std::string& top, int readAheadThreads, size_t stopAfter = 0) {
    TreeListing listing;
    ListingHooks hooks;
    hooks.readAheadThreads = readAheadThreads;
    hooks.directoryListed = [&listing](const std::string& directory, int fd,
                                       const std::vector<ScanItem>& items, size_t first) {
        EXPECT_GE(fd, 0);
        listing.told.push_back(directory + " " + std::to_string(first) + " " +
                               std::to_string(items.size() - first));
    };
    size_t asked = 0;
    if (stopAfter > 0) hooks.stopRequested = [&] { return ++asked > stopAfter; };
    const ScanPlan plan = ListDirectoryPlan(top, "*.jpg;*.JPG;sub/*.bmp", true, hooks);
    for (const ScanItem& item : plan.items) {
        listing.items.push_back(item.shown + "|" + item.listed + "|" + item.path);
    }
    listing.unreadable = plan.unreadable;
    return listing;
}

// A tree of every kind of entry a listing meets: names that sort without regard to case, many
// directories side by side and deep, hidden files and directories, links to files, to
// directories and to nothing, empty directories, and a pattern with a directory part.
void BuildMixedTree(const std::string& top) {
    namespace fs = std::filesystem;
    const std::vector<uint8_t> bytes = {0xFF, 0xD8, 0xFF};
    for (int i = 0; i < 24; ++i) {
        const std::string dir = top + "/" + (i % 2 == 0 ? "D" : "d") + std::to_string(i % 7) +
                                (i % 3 == 0 ? "x" : "") + std::to_string(i);
        fs::create_directories(dir + "/inner/deepest");
        fs::create_directories(dir + "/Empty");
        for (const char* name : {"b.jpg", "A.JPG", "a.jpg", "c.JPG", "skip.png", ".hidden.jpg"}) {
            testing::WriteFile(dir + "/" + name, bytes);
        }
        testing::WriteFile(dir + "/inner/z.jpg", bytes);
        testing::WriteFile(dir + "/inner/deepest/Y.jpg", bytes);
    }
    fs::create_directories(top + "/.hidden");
    testing::WriteFile(top + "/.hidden/h.jpg", bytes);
    fs::create_directories(top + "/sub");
    testing::WriteFile(top + "/sub/s.bmp", bytes);
    testing::WriteFile(top + "/top.jpg", bytes);
    fs::create_symlink(top + "/D0x0", top + "/link-to-dir");
    fs::create_symlink(top + "/top.jpg", top + "/link.jpg");
    fs::create_symlink(top + "/gone", top + "/dangling.jpg");
}

// The listing with directories read ahead by threads gives what the listing alone gives, with
// any number of threads: the same items in the same order, the hook told of the same
// directories in the same order, and a listing stopped part-way stops at the same place.
TEST(ScanLayerTest, ReadingDirectoriesAheadListsTheTreeAsTheListingAlone) {
    TempDir tree;
    BuildMixedTree(tree.path());
    const TreeListing alone = ListTreeWith(tree.path(), 0);
    ASSERT_GT(alone.items.size(), 24u * 6);
    EXPECT_EQ(alone.items.front(), "link.jpg|link.jpg|" + tree / "link.jpg");
    EXPECT_THAT(alone.items, ::testing::Not(::testing::Contains(::testing::HasSubstr("dangling"))));
    EXPECT_THAT(alone.items, ::testing::Not(::testing::Contains(::testing::HasSubstr("hidden"))));
    EXPECT_THAT(alone.items,
                ::testing::Not(::testing::Contains(::testing::StartsWith("link-to-dir/"))));
    struct Case {
        int threads;
        size_t stopAfter;
    };
    for (const Case& c : {Case{1, 0}, Case{3, 0}, Case{8, 0}, Case{3, 5}, Case{64, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.threads << " threads, stop after " << c.stopAfter);
        const TreeListing alsoAlone = ListTreeWith(tree.path(), 0, c.stopAfter);
        EXPECT_EQ(ListTreeWith(tree.path(), c.threads, c.stopAfter), alsoAlone);
        if (c.stopAfter > 0) {
            EXPECT_LT(alsoAlone.items.size(), alone.items.size());
        }
    }
}

// A long list of operands looked up by threads makes the plan one thread makes: the same items
// in the operands' order, the same missing files (a dangling link is not missing, a name under a
// file is) and the same directories listed, unreadable or empty, however many threads there are.
TEST(ScanLayerTest, ManyOperandsLookedUpByThreadsPlanAsOneThreadDoes) {
    namespace fs = std::filesystem;
    TempDir dir;
    const std::vector<uint8_t> bytes = {0xFF, 0xD8, 0xFF};
    std::vector<std::string> operands;
    for (int i = 0; i < 1500; ++i) {
        const std::string name = dir / ("f" + std::to_string(i) + ".jpg");
        switch (i % 7) {
            case 0:
                operands.push_back(dir / ("gone" + std::to_string(i) + ".jpg"));
                break;
            case 1:
                testing::WriteFile(name, bytes);
                operands.push_back(name + "/under.jpg");
                break;
            case 2: {
                const std::string sub = dir / ("d" + std::to_string(i));
                fs::create_directories(sub);
                if (i % 3 == 0) testing::WriteFile(sub + "/in.jpg", bytes);
                operands.push_back(sub);
                break;
            }
            case 3:
                fs::create_symlink(dir / "nowhere", name);
                operands.push_back(name);
                break;
            default:
                testing::WriteFile(name, bytes);
                operands.push_back(name);
        }
    }
    const auto planWith = [&](int threads) {
        ScanRequest request;
        request.operands = operands;
        request.mask = "*.jpg";
        ListingHooks hooks;
        hooks.operandThreads = threads;
        const ScanPlan plan = MakeScanPlan(request, hooks);
        std::vector<std::string> items;
        for (const ScanItem& item : plan.items) items.push_back(item.shown + "|" + item.path);
        return std::make_tuple(items, plan.missing, plan.unmatched, plan.unreadable);
    };
    const auto alone = planWith(0);
    EXPECT_EQ(std::get<0>(alone).size(), 1500u - 214 + 71);  // 214 directories, 71 with a file
    ASSERT_EQ(std::get<1>(alone).size(), 215u + 215);        // gone, and a name under a file
    EXPECT_THAT(std::get<1>(alone)[0], ::testing::EndsWith("gone0.jpg: File not found."));
    EXPECT_THAT(std::get<1>(alone)[1], ::testing::EndsWith("f1.jpg/under.jpg: Invalid filename."));
    EXPECT_EQ(std::get<2>(alone).size(), 214u - 71);
    for (int threads : {2, 4, 16}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        EXPECT_EQ(planWith(threads), alone);
    }
}

// A directory reached twice through a bind mount is listed once, where the listing first comes
// to it, and a mount of the top inside the tree ends there; with threads reading ahead too.
TEST(ScanLayerTest, ReadingDirectoriesAheadListsABindMountedDirectoryOnceAndEndsALoop) {
    TempDir tree;
    BuildMixedTree(tree.path());
    std::filesystem::create_directories(tree / "D0x0/again");
    std::filesystem::create_directories(tree / "d11/loop");
    std::vector<std::string> mounted;
    for (const auto& [source, target] : {std::pair{tree / "d1x15", tree / "D0x0/again"},
                                         std::pair{tree.path(), tree / "d11/loop"}}) {
        if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            for (const auto& path : mounted) ::umount2(path.c_str(), MNT_DETACH);
            GTEST_SKIP() << "no bind mount here: " << std::strerror(errno);
        }
        mounted.push_back(target);
    }
    const TreeListing alone = ListTreeWith(tree.path(), 0);
    const TreeListing ahead = ListTreeWith(tree.path(), 4);
    for (auto it = mounted.rbegin(); it != mounted.rend(); ++it) {
        ::umount2(it->c_str(), MNT_DETACH);
    }
    EXPECT_EQ(ahead, alone);
    // d1x15's files under D0x0/again, which the listing reaches first; none under the loop.
    EXPECT_THAT(alone.items, ::testing::Contains(::testing::StartsWith("D0x0/again/a.jpg|")));
    EXPECT_THAT(alone.items, ::testing::Not(::testing::Contains(::testing::StartsWith("d1x15/"))));
    EXPECT_THAT(alone.items, ::testing::Not(::testing::Contains(::testing::HasSubstr("loop/"))));
}

// Directories that cannot be read are told in the same order with threads reading ahead, and
// their subdirectories are not listed. Permissions bind every user but root: as root, the
// listings run in a child process that has become "nobody".
TEST(ScanLayerTest, ReadingDirectoriesAheadTellsTheSameUnreadableDirectories) {
    namespace fs = std::filesystem;
    const auto nobody = testing::NobodyWhenRoot();
    if (::geteuid() == 0 && !nobody) GTEST_SKIP() << "root, and no user nobody to become";
    TempDir tree;
    BuildMixedTree(tree.path());
    // Every directory open to all, but three that cannot be read and one that cannot be entered.
    fs::permissions(tree.path(),
                    fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
    for (const auto& entry : fs::recursive_directory_iterator(tree.path())) {
        if (entry.is_directory() && !entry.is_symlink()) {
            fs::permissions(entry.path(),
                            fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
        }
    }
    const auto noRead = fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_exec |
                        fs::perms::others_exec;
    for (const char* name : {"D0x0", "d2x9", "D6x6/inner"}) fs::permissions(tree / name, noRead);
    fs::permissions(tree / "d11",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // A pipe carries the child's findings back: the number of unreadable directories, and
    // whether every listing with threads reading ahead gave the same as the listing alone.
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe[0]);
        if (nobody && (::setgroups(0, nullptr) != 0 || ::setgid(nobody->second) != 0 ||
                       ::setuid(nobody->first) != 0)) {
            ::_exit(3);
        }
        const TreeListing alone = ListTreeWith(tree.path(), 0);
        bool same = true;
        for (const int threads : {1, 4, 16}) {
            same = same && ListTreeWith(tree.path(), threads) == alone;
        }
        std::string report = std::to_string(alone.unreadable.size()) + (same ? " same" : " not");
        for (const std::string& line : alone.unreadable) report += "\n" + line;
        const bool written =
            ::write(pipe[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
        ::_exit(written ? 0 : 4);
    }
    ::close(pipe[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;) {
        report.append(buffer, static_cast<size_t>(got));
    }
    ::close(pipe[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(report,
              "4 same\n"
              "D0x0: File access denied.\n"
              "d11: File access denied.\n"
              "d2x9: File access denied.\n"
              "D6x6/inner: File access denied.");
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
