// Special files and faults: each file gets its verdict in bounded time and memory, and the scan
// goes on to the next one. The scans run in processes of their own (the core's scan through its
// probe, and velbrin-scan), so that a hang or a runaway allocation fails the test instead of
// taking the test program with it.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

extern "C" {
// jpeglib.h first: it brings jconfig.h, which jerror.h depends on.
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
}

#include "check/scan.h"
#include "listing/file_list.h"
#include "open_gate.h"
#include "scan_runs.h"
#include "support/fixture_bytes.h"
#include "support/jpeg_builder.h"

namespace velbrin::testing {
namespace {

using ::testing::HasSubstr;

std::string JpegError(int code) { return "JPEG error #" + std::to_string(code); }

// A complete picture: the scan calls it good.
std::vector<uint8_t> GoodJpeg() { return SolidJpeg(32, 32, {30, 90, 200}); }

// A 16 x 16 picture whose frame header declares 65500 x 65500: the data run out at once and the
// rest decodes as mid-gray, so a complete decode judges it cut off.
std::vector<uint8_t> HugeDeclaredJpeg(bool progressive) {
    JpegRecipe recipe;
    recipe.progressive = progressive;
    return WithDeclaredSize(SolidJpeg(16, 16, {200, 40, 40}, recipe), 65500, 65500);
}

void ExpectBoundedMemory(const CoreScanRun& run) {
    if (kUnderAddressSanitizer) return;  // resident memory is AddressSanitizer's, not ours
    EXPECT_LT(run.rssAfterKb - run.rssBeforeKb, kMemoryBoundKb)
        << "peak before " << run.rssBeforeKb << " kB, after " << run.rssAfterKb << " kB";
}

void ExpectFinished(const CoreScanRun& run) {
    ASSERT_FALSE(run.process.timedOut)
        << "the scan did not end within " << kScanTimeout.count() << " s";
    ASSERT_TRUE(run.Finished()) << "exit " << run.process.exitCode << ", signal "
                                << run.process.signal << "\n"
                                << run.process.out << run.process.err;
}

struct SpecialFile {
    std::string name;
    std::function<void(const std::string& path)> make;
    std::string reason;       // what fails it, as the scan's error says
    std::string detail = {};  // what velbrin-scan -v adds in parentheses, if anything

    std::string VerboseReason() const {
        return detail.empty() ? reason : reason + " (" + detail + ")";
    }
};

// Every special file but the two that need another process (unreadable, open for writing).
std::vector<SpecialFile> SpecialFiles() {
    const auto bytes = [](std::vector<uint8_t> b) {
        return [b](const std::string& path) { WriteFile(path, b); };
    };
    const auto symlinkTo = [](const std::string& target) {
        return [target](const std::string& path) {
            ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
        };
    };
    return {
        {"dangling.jpg", symlinkTo("no-such-file.jpg"), "Cannot open file DANGLING.JPG"},
        {"empty.jpg", bytes({}), "Read beyond end of file"},
        {"huge.jpg", bytes(HugeDeclaredJpeg(false)), "Found a bad one: HUGE.JPG",
         "bottom-left pixel is mid-gray (the picture is cut off); none of 65,500 rows intact, 0 %"},
        {"huge-progressive.jpg", bytes(HugeDeclaredJpeg(true)), JpegError(JERR_NO_BACKING_STORE),
         "needs more than the memory limit of 1 GiB set by --max-memory"},
        // The second byte libjpeg sees is the first of the end-of-image marker that stands in
        // for the missing data.
        {"one.jpg", bytes({0xFF}), JpegError(JERR_NO_SOI),
         "Not a JPEG file: starts with 0xff 0xff"},
        // Listed, then gone before its test.
        {"vanished.jpg",
         [](const std::string& path) {
             WriteFile(path, GoodJpeg());
             ::unlink(path.c_str());
         },
         "Cannot open file VANISHED.JPG"},
        {"x.jpg", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); },
         "Cannot open file X.JPG"},
        {"y.jpg", symlinkTo("/dev/zero"), "Cannot open file Y.JPG"},
        {"y-random.jpg", symlinkTo("/dev/urandom"), "Cannot open file Y-RANDOM.JPG"},
        {"z.jpg", [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0); },
         "Cannot open file Z.JPG"},
    };
}

// Makes the special files in dir, with good files before, between and after them; returns the
// names in list order.
std::vector<std::string> MakeSpecialDirectory(const TempDir& dir) {
    std::vector<std::string> names = {"a-good.jpg"};
    WriteFile(dir / "a-good.jpg", GoodJpeg());
    for (const SpecialFile& special : SpecialFiles()) {
        special.make(dir / special.name);
        names.push_back(special.name);
        if (names.size() == 6) {
            WriteFile(dir / "m-good.jpg", GoodJpeg());
            names.push_back("m-good.jpg");
        }
    }
    WriteFile(dir / "zz-good.jpg", GoodJpeg());
    names.push_back("zz-good.jpg");
    return names;
}

const char* const kGoodNames[] = {"a-good.jpg", "m-good.jpg", "zz-good.jpg"};

TEST(SpecialFilesTest, CoreScanGivesEachItsVerdictAndGoesOn) {
    TempDir dir;
    const std::vector<std::string> names = MakeSpecialDirectory(dir);
    const CoreScanRun run = RunCoreScan(dir.path(), names);
    ASSERT_NO_FATAL_FAILURE(ExpectFinished(run));
    std::string expectedResults;
    for (const SpecialFile& special : SpecialFiles()) {
        SCOPED_TRACE(special.name);
        ASSERT_EQ(run.files.count(special.name), 1u);
        EXPECT_FALSE(run.files.at(special.name).good);
        EXPECT_EQ(run.files.at(special.name).reason, special.reason);
        expectedResults += special.name + "\r\n";
    }
    for (const char* good : kGoodNames) {
        EXPECT_TRUE(run.files.at(good).good) << good << ": " << run.files.at(good).reason;
    }
    EXPECT_EQ(run.results, expectedResults);
    EXPECT_EQ(run.summary, "3 Good Images. 10 Images would not load. 13 Total Tested Images.");
    ExpectBoundedMemory(run);
}

// velbrin-scan's verdicts through its -v report, and its exit status 1 for a scan with failures.
#define SKIP_WITHOUT_VELBRIN_SCAN()                                   \
    do {                                                              \
        if (VelbrinScanBinary().empty()) {                            \
            GTEST_SKIP() << "velbrin-scan is not part of this build"; \
        }                                                             \
    } while (0)

void ExpectFinished(const CliScanRun& run) {
    ASSERT_FALSE(run.process.timedOut)
        << "velbrin-scan did not end within " << kScanTimeout.count() << " s";
    ASSERT_EQ(run.process.exitCode, 1) << "signal " << run.process.signal << "\n"
                                       << run.process.out << run.process.err;
}

void ExpectBoundedMemory(const CliScanRun& run) {
    if (kUnderAddressSanitizer) return;
    EXPECT_LT(run.process.maxRssKb - run.process.parentRssKbAtStart, kMemoryBoundKb)
        << "peak " << run.process.maxRssKb << " kB, started from " << run.process.parentRssKbAtStart
        << " kB";
}

// Listing a directory leaves out what is not a plain file (the FIFO, the links to devices and
// to nowhere, the directory); every plain file gets its verdict.
TEST(SpecialFilesTest, VelbrinScanOfTheDirectoryGivesEachPlainFileItsVerdict) {
    SKIP_WITHOUT_VELBRIN_SCAN();
    TempDir dir;
    MakeSpecialDirectory(dir);
    const CliScanRun run = RunVelbrinScan({"-j", "2", dir.path()});
    ASSERT_NO_FATAL_FAILURE(ExpectFinished(run));
    EXPECT_EQ(run.failedInOrder, (std::vector<std::string>{"empty.jpg", "huge-progressive.jpg",
                                                           "huge.jpg", "one.jpg"}));
    for (const SpecialFile& special : SpecialFiles()) {
        if (run.failures.count(special.name)) {
            EXPECT_EQ(run.failures.at(special.name), special.VerboseReason());
        }
    }
    EXPECT_EQ(run.summary, "3 Good Images. 4 Images would not load. 7 Total Tested Images.");
    ExpectBoundedMemory(run);
}

// Named on the command line, each special file is tested, and fails; the directory z.jpg is left
// out, since a directory among file arguments is a usage error.
TEST(SpecialFilesTest, VelbrinScanGivesEachFileArgumentItsVerdict) {
    SKIP_WITHOUT_VELBRIN_SCAN();
    TempDir dir;
    std::vector<std::string> args = {"-j", "2"};
    for (const std::string& name : MakeSpecialDirectory(dir)) {
        if (name != "z.jpg") args.push_back(name);
    }
    ProcessOptions options;
    options.workingDirectory = dir.path();
    const CliScanRun run = RunVelbrinScan(args, options);
    ASSERT_NO_FATAL_FAILURE(ExpectFinished(run));
    for (const SpecialFile& special : SpecialFiles()) {
        if (special.name == "z.jpg") continue;
        SCOPED_TRACE(special.name);
        ASSERT_EQ(run.failures.count(special.name), 1u) << run.process.out;
        EXPECT_EQ(run.failures.at(special.name), special.VerboseReason());
    }
    EXPECT_EQ(run.summary, "3 Good Images. 9 Images would not load. 12 Total Tested Images.");
    ExpectBoundedMemory(run);
}

// A file its user may not read. Root reads every file, so as root the scans run as "nobody".
TEST(SpecialFilesTest, AnUnreadableFileFailsAndTheScanGoesOn) {
    TempDir dir;
    WriteFile(dir / "u.jpg", GoodJpeg());
    WriteFile(dir / "v-good.jpg", GoodJpeg());
    OpenToAll(dir.path());
    ASSERT_EQ(::chmod((dir / "u.jpg").c_str(), 0), 0);

    ProcessOptions options;
    std::string why;
    if (!RunAsUserBoundByPermissions(options, why)) GTEST_SKIP() << why;
    if (!options.user) {
        ASSERT_NE(::access((dir / "u.jpg").c_str(), R_OK), 0);
    }
    const CoreScanRun core = RunCoreScanOfList(dir.path(), "*.jpg", options);
    ASSERT_NO_FATAL_FAILURE(ExpectFinished(core));
    EXPECT_FALSE(core.files.at("u.jpg").good);
    EXPECT_EQ(core.files.at("u.jpg").reason, "Cannot open file U.JPG");
    EXPECT_TRUE(core.files.at("v-good.jpg").good) << core.files.at("v-good.jpg").reason;
    EXPECT_EQ(core.summary, "1 Good Images. 1 Images would not load. 2 Total Tested Images.");

    SKIP_WITHOUT_VELBRIN_SCAN();
    const CliScanRun cli = RunVelbrinScan({dir.path()}, options);
    ASSERT_NO_FATAL_FAILURE(ExpectFinished(cli));
    EXPECT_EQ(cli.failures,
              (std::map<std::string, std::string>{{"u.jpg", "Cannot open file U.JPG"}}));
    EXPECT_EQ(cli.summary, "1 Good Images. 1 Images would not load. 2 Total Tested Images.");
}

TEST(SpecialFilesTest, AFileOpenForWritingElsewhereFailsAndTheScanGoesOn) {
    TempDir dir;
    WriteFile(dir / "w.jpg", GoodJpeg());
    WriteFile(dir / "w2-good.jpg", GoodJpeg());
    if (!LeasesWork(dir / "w.jpg")) GTEST_SKIP() << "no read leases on " << dir.path();
    {
        OtherProcessWriter writer(dir / "w.jpg");
        ASSERT_TRUE(writer.opened());
        const CoreScanRun core = RunCoreScanOfList(dir.path(), "*.jpg");
        ASSERT_NO_FATAL_FAILURE(ExpectFinished(core));
        EXPECT_FALSE(core.files.at("w.jpg").good);
        EXPECT_EQ(core.files.at("w.jpg").reason, "Cannot open file W.JPG");
        EXPECT_TRUE(core.files.at("w2-good.jpg").good);
        if (!VelbrinScanBinary().empty()) {
            const CliScanRun cli = RunVelbrinScan({dir.path()});
            ASSERT_NO_FATAL_FAILURE(ExpectFinished(cli));
            EXPECT_EQ(cli.failures,
                      (std::map<std::string, std::string>{{"w.jpg", "Cannot open file W.JPG"}}));
        }
    }
    // Once the writer has let go, the same file is good.
    const CoreScanRun after = RunCoreScan(dir.path(), {"w.jpg"});
    ASSERT_NO_FATAL_FAILURE(ExpectFinished(after));
    EXPECT_TRUE(after.files.at("w.jpg").good) << after.files.at("w.jpg").reason;
}

// A file deleted after the File list has read the directory: the scan fails it and goes on.
TEST(SpecialFilesTest, CoreScanOfTheFileListFailsAFileDeletedAfterTheListing) {
    TempDir dir;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) WriteFile(dir / name, GoodJpeg());
    ScopedCurrentDir keep(dir.path());
    FileList list("*.jpg");
    list.CreateHandle();
    ASSERT_EQ(list.Count(), 3);
    ASSERT_EQ(::unlink("b.jpg"), 0);
    TPicture holder;
    CoreFileChecker checker(holder);
    StringTextBox results;
    struct : IMessageSink {
        void Show(const std::string& text) override { shown = text; }
        std::string shown;
    } messages;
    BadImageScan(list, false, results, messages, checker);
    EXPECT_EQ(results.Text(), "b.jpg\r\n");
    EXPECT_EQ(messages.shown, "2 Good Images. 1 Images would not load. 3 Total Tested Images.");
}

// The same at an exact moment, in another process: the first file's open is held until the
// second one is gone.
TEST(SpecialFilesTest, AFileThatVanishesAfterTheListingFailsAndTheScanGoesOn) {
    for (const bool throughCli : {false, true}) {
        SCOPED_TRACE(throughCli ? "velbrin-scan" : "core scan");
        if (throughCli && VelbrinScanBinary().empty()) continue;
        TempDir dir;
        WriteFile(dir / "a-first.jpg", GoodJpeg());
        WriteFile(dir / "b-vanishes.jpg", GoodJpeg());
        WriteFile(dir / "c-good.jpg", GoodJpeg());
        const std::string vanishing = dir / "b-vanishes.jpg";
        OpenGate gate(dir / "a-first.jpg", [vanishing] { ::unlink(vanishing.c_str()); });
        if (!gate.Unavailable().empty())
            GTEST_SKIP() << "cannot hold an open here: " << gate.Unavailable();
        if (throughCli) {
            const CliScanRun cli = RunVelbrinScan({"-j", "1", dir.path()});
            ASSERT_NO_FATAL_FAILURE(ExpectFinished(cli));
            EXPECT_EQ(cli.failures, (std::map<std::string, std::string>{
                                        {"b-vanishes.jpg", "Cannot open file B-VANISHES.JPG"}}));
            EXPECT_EQ(cli.summary,
                      "2 Good Images. 1 Images would not load. 3 Total Tested Images.");
        } else {
            const CoreScanRun core = RunCoreScanOfList(dir.path(), "*.jpg");
            ASSERT_NO_FATAL_FAILURE(ExpectFinished(core));
            EXPECT_EQ(core.results, "b-vanishes.jpg\r\n");
            EXPECT_EQ(core.files.at("b-vanishes.jpg").reason, "Cannot open file B-VANISHES.JPG");
            EXPECT_EQ(core.summary,
                      "2 Good Images. 1 Images would not load. 3 Total Tested Images.");
        }
        EXPECT_TRUE(gate.Fired());
    }
}

}  // namespace
}  // namespace velbrin::testing
