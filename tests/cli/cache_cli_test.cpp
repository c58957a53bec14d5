// velbrin-scan with its verdict cache, run as a separate process on trees of fixtures: the same
// output as without the cache, nothing tested twice, and a file tested again whenever anything
// that could change its verdict changed.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "run_binary.h"
#include "support/jpeg_builder.h"

namespace velbrin::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A baseline JPEG cut off halfway through its scan: the completeness test fails it.
std::vector<uint8_t> CutJpeg() { return CutInFirstScan(NoisyJpeg(64, 64, false)); }

// A progressive JPEG cut off inside its last scan: every row has its coarse picture, so only
// --strict (libjpeg's premature-end warning) fails it.
std::vector<uint8_t> CutLastScanJpeg() {
    auto jpeg = NoisyJpeg(64, 64, true);
    size_t last = FindMarker(jpeg, 0xDA);
    for (size_t next = last; (next = FindMarker(jpeg, 0xDA, next + 2)) != std::string::npos;)
        last = next;
    jpeg.resize(last + (jpeg.size() - last) / 2);
    return jpeg;
}

std::vector<uint8_t> Text(const std::string& text) { return {text.begin(), text.end()}; }

// The fixture tree: good and damaged files, one in a subdirectory.
void FillTree(const TempDir& dir) {
    ::mkdir((dir / "sub").c_str(), 0755);
    WriteFile(dir / "a.jpg", NoisyJpeg(48, 32, false));
    WriteFile(dir / "cut.jpg", CutJpeg());
    WriteFile(dir / "last-scan.jpg", CutLastScanJpeg());
    WriteFile(dir / "text.jpg", Text("this is not a picture"));
    WriteFile(dir / "empty.bmp", {});
    WriteFile(dir / "sub/b.jpeg", NoisyJpeg(16, 16, true));
}
constexpr int kTreeFiles = 6;

// A verdict is kept only for a file whose last change is more than a second old. Rather than
// wait for that, the tests move the cache's clock two seconds ahead in velbrin-scan (which it
// reads from VELBRIN_TEST_CACHE_CLOCK_AHEAD_MS), and put it back where they test the rule itself.
void MoveCacheClockAhead(bool ahead) {
    if (ahead) {
        ::setenv("VELBRIN_TEST_CACHE_CLOCK_AHEAD_MS", "2000", 1);
    } else {
        ::unsetenv("VELBRIN_TEST_CACHE_CLOCK_AHEAD_MS");
    }
}

class VerdictCacheCliTest : public ::testing::Test {
protected:
    void SetUp() override { MoveCacheClockAhead(true); }
    void TearDown() override { MoveCacheClockAhead(false); }
};

std::string Stats(int files, int tested, int fromCache, int stored) {
    return "velbrin-scan: " + std::to_string(files) + " files: " + std::to_string(tested) +
           " tested, " + std::to_string(fromCache) + " from the cache, " + std::to_string(stored) +
           " verdicts stored\n";
}

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

void ExpectSameOutput(const RunResult& cached, const RunResult& plain) {
    EXPECT_EQ(cached.out, plain.out);
    EXPECT_EQ(cached.status, plain.status);
}

// The first run with a cache tests every file; the second tests none, in every output form,
// and prints exactly what a run without the cache prints. The default file is private.
TEST_F(VerdictCacheCliTest, SecondRunTestsNothingAndPrintsTheSame) {
    TempDir tree;
    FillTree(tree);
    TempDir home;
    const char* saved = std::getenv("XDG_CACHE_HOME");
    const std::string savedValue = saved != nullptr ? saved : "";
    ::setenv("XDG_CACHE_HOME", (home / "xdg").c_str(), 1);

    const RunResult first = RunScan({"-r", "-v", "--cache", "--stats", tree.path()});
    EXPECT_EQ(first.err, Stats(kTreeFiles, kTreeFiles, 0, kTreeFiles));
    ExpectSameOutput(first, RunScan({"-r", "-v", tree.path()}));
    EXPECT_EQ(first.status, 1);
    EXPECT_THAT(first.out, HasSubstr("cut.jpg: Found a bad one: CUT.JPG (bottom-left pixel is "
                                     "mid-gray (the picture is cut off); rows 1–16 of 64 "
                                     "intact, 25 %)\n"));

    const std::vector<std::vector<std::string>> forms = {
        {}, {"-v"}, {"--one-line"}, {"--json"}, {"-v", "-j", "1"}};
    for (const auto& form : forms) {
        SCOPED_TRACE(::testing::PrintToString(form));
        const RunResult plain = RunScan(With({"-r"}, With(form, {tree.path()})));
        const RunResult again =
            RunScan(With({"-r", "--cache", "--stats"}, With(form, {tree.path()})));
        EXPECT_EQ(again.err, Stats(kTreeFiles, 0, kTreeFiles, 0));
        ExpectSameOutput(again, plain);
    }
    // FILE arguments, relative to the current directory, find the same entries.
    const RunResult files = RunScan({"--cache", "--stats", "-v", "a.jpg", "cut.jpg", "sub/b.jpeg"},
                                    {.cwd = tree.path()});
    EXPECT_EQ(files.err, Stats(3, 0, 3, 0));
    ExpectSameOutput(files,
                     RunScan({"-v", "a.jpg", "cut.jpg", "sub/b.jpeg"}, {.cwd = tree.path()}));

    struct stat st {};
    ASSERT_EQ(::stat((home / "xdg/velbrin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat((home / "xdg/velbrin/verdicts.sqlite").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (saved != nullptr) {
        ::setenv("XDG_CACHE_HOME", savedValue.c_str(), 1);
    } else {
        ::unsetenv("XDG_CACHE_HOME");
    }
}

// Files from the cache and files tested, interleaved across directories and operands: every
// output form is byte for byte the one without the cache, with any number of workers.
TEST_F(VerdictCacheCliTest, FilesFromTheCacheAndFilesTestedComeOutInListOrder) {
    TempDir tree;
    const auto good = NoisyJpeg(24, 16, false);
    const auto cut = CutJpeg();
    const auto text = Text("not a picture");
    const auto contentOf = [&](int i) -> const std::vector<uint8_t>& {
        return i % 5 == 0 ? cut : i % 7 == 0 ? text : good;
    };
    for (const char* sub : {"one", "one/deeper", "two", "three"}) {
        ::mkdir((tree / sub).c_str(), 0755);
        for (int i = 0; i < 40; ++i) {
            WriteFile(tree / (std::string(sub) + "/f" + std::to_string(i) + ".jpg"), contentOf(i));
        }
    }
    TempDir cacheDir;
    const std::string file = cacheDir / "v.sqlite";
    const std::string cache = "--cache=" + file;
    EXPECT_EQ(RunScan({"-r", cache, "--stats", tree.path()}).err, Stats(160, 160, 0, 160));
    // Each run below starts from this cache, so that each finds the same.
    ASSERT_FALSE(std::filesystem::exists(file + "-wal"));
    const std::vector<uint8_t> filled = ReadFile(file);
    // New files, and files whose content changed, here and there: these are tested again.
    int changed = 0;
    for (const char* sub : {"one", "one/deeper", "three"}) {
        for (int i = 3; i < 40; i += 9) {
            WriteFile(tree / (std::string(sub) + "/f" + std::to_string(i) + ".jpg"),
                      i % 2 == 0 ? cut : text);
            WriteFile(tree / (std::string(sub) + "/new" + std::to_string(i) + ".jpg"),
                      contentOf(i + 1));
            changed += 2;
        }
    }
    const int files = 160 + changed / 2;
    const std::vector<std::vector<std::string>> forms = {
        {"-v"}, {"--json"}, {"--one-line"}, {"-0"}, {"-v", "-j", "1"}, {"--json", "-j", "3"}};
    for (const auto& form : forms) {
        SCOPED_TRACE(::testing::PrintToString(form));
        const RunResult plain = RunScan(With({"-r"}, With(form, {tree.path()})));
        WriteFile(file, filled);
        const RunResult cached = RunScan(With({"-r", cache, "--stats"}, With(form, {tree.path()})));
        EXPECT_EQ(cached.err, Stats(files, changed, files - changed, changed));
        ExpectSameOutput(cached, plain);
    }
    // Several operands: DIRs and a FILE, each in its place.
    const std::vector<std::string> operands = {"three", "one/f3.jpg", "two", "one"};
    const RunResult plain = RunScan(With({"-r", "-v"}, operands), {.cwd = tree.path()});
    WriteFile(file, filled);
    const RunResult cached =
        RunScan(With({"-r", "-v", cache, "--stats"}, operands), {.cwd = tree.path()});
    // one/f3.jpg, changed, twice: as a FILE and in one.
    EXPECT_EQ(cached.err, Stats(176, 31, 145, 31));
    ExpectSameOutput(cached, plain);
}

// Many directories of a file or two, listed faster than their files are looked up: all of them
// are found.
TEST_F(VerdictCacheCliTest, ManySmallDirectoriesAreAllFound) {
    TempDir tree;
    const auto good = NoisyJpeg(16, 16, false);
    const auto cut = CutJpeg();
    int files = 0;
    for (int d = 0; d < 300; ++d) {
        const std::string dir = tree / ("d" + std::to_string(d));
        ::mkdir(dir.c_str(), 0755);
        for (int f = 0; f <= d % 2; ++f, ++files) {
            WriteFile(dir + "/p" + std::to_string(f) + ".jpg", (d + f) % 9 == 0 ? cut : good);
        }
    }
    TempDir cacheDir;
    const std::string cache = "--cache=" + (cacheDir / "v.sqlite");
    EXPECT_EQ(RunScan({"-r", cache, "--stats", tree.path()}).err, Stats(files, files, 0, files));
    const RunResult cached = RunScan({"-r", "-v", cache, "--stats", tree.path()});
    EXPECT_EQ(cached.err, Stats(files, 0, files, 0));
    ExpectSameOutput(cached, RunScan({"-r", "-v", tree.path()}));
}

// A directory of thousands of files is looked up by several threads, each a part of its files:
// names whose byte order is not the listing's (letter case, bytes above 127), a subdirectory
// whose name falls among them, files tested anew here and there. Listed first (its entries
// fetched while it is read) or as a subdirectory (each part fetching a range of names), every
// file is found or tested once, and the output is the one without the cache, with any number
// of workers.
TEST_F(VerdictCacheCliTest, ALargeDirectoryIsLookedUpInParts) {
    TempDir tree;
    const std::string big = tree / "big";
    ::mkdir(big.c_str(), 0755);
    const auto good = NoisyJpeg(8, 8, false);
    const auto cut = CutJpeg();
    const auto text = Text("not a picture");
    constexpr int kFiles = 6500;
    const auto nameOf = [](int i) {
        static const char* const kStarts[] = {"IMG_", "img_", "b", "B", "\xc3\xa9t\xc3\xa9-", "_"};
        return std::string(kStarts[i % 6]) + std::to_string(i) + (i % 3 == 0 ? ".JPG" : ".jpg");
    };
    const auto contentOf = [&](int i) -> const std::vector<uint8_t>& {
        return i % 13 == 0 ? cut : i % 17 == 0 ? text : good;
    };
    for (int i = 0; i < kFiles; ++i) WriteFile(big + "/" + nameOf(i), contentOf(i));
    ::mkdir((big + "/img_5").c_str(), 0755);
    WriteFile(big + "/img_5/inner.jpg", cut);
    const int files = kFiles + 1;
    TempDir cacheDir;
    const std::string file = cacheDir / "v.sqlite";
    const std::string cache = "--cache=" + file;
    EXPECT_EQ(RunScan({"-r", "-j", "4", cache, "--stats", tree.path()}).err,
              Stats(files, files, 0, files));
    const std::vector<uint8_t> filled = ReadFile(file);
    for (int i = 100; i < kFiles; i += 1000) WriteFile(big + "/" + nameOf(i), text);
    for (const std::string& operand : {big, tree.path()}) {
        for (const auto& jobs : {"1", "3", "8"}) {
            SCOPED_TRACE(operand + " -j " + jobs);
            WriteFile(file, filled);
            const RunResult cached = RunScan({"-r", "-v", "-j", jobs, cache, "--stats", operand});
            EXPECT_EQ(cached.err, Stats(files, 7, files - 7, 7));
            ExpectSameOutput(cached, RunScan({"-r", "-v", "-j", jobs, operand}));
        }
    }
}

// A file rewritten with other bytes of the same size and its old modification time put back:
// only its change time tells, and that is enough.
TEST_F(VerdictCacheCliTest, AFileRewrittenWithItsOldSizeAndTimeIsTestedAgain) {
    TempDir tree;
    FillTree(tree);
    TempDir cacheDir;
    const std::string cache = "--cache=" + (cacheDir / "v.sqlite");
    const RunResult first = RunScan({"-r", "-v", cache, "--stats", tree.path()});
    EXPECT_THAT(first.out, ::testing::Not(HasSubstr("a.jpg")));

    struct stat before {};
    ASSERT_EQ(::stat((tree / "a.jpg").c_str(), &before), 0);
    std::vector<uint8_t> bytes = ReadFile(tree / "a.jpg");
    bytes[0] = 0;  // no longer starts like a JPEG
    WriteFile(tree / "a.jpg", bytes);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, (tree / "a.jpg").c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat((tree / "a.jpg").c_str(), &after), 0);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);

    // With the clock as it is, a.jpg changed less than a second ago: tested, and not yet stored.
    MoveCacheClockAhead(false);
    const RunResult again = RunScan({"-r", "-v", cache, "--stats", tree.path()});
    EXPECT_EQ(again.err,
              "velbrin-scan: 6 files: 1 tested, 5 from the cache, 0 verdicts stored, "
              "1 changed too recently to store\n");
    EXPECT_THAT(again.out, HasSubstr("a.jpg: JPEG error #53 (Not a JPEG file: starts with "));
    ExpectSameOutput(again, RunScan({"-r", "-v", tree.path()}));
    // Two seconds later it is stored.
    MoveCacheClockAhead(true);
    EXPECT_EQ(RunScan({"-r", cache, "--stats", tree.path()}).err, Stats(6, 1, 5, 1));
    EXPECT_EQ(RunScan({"-r", cache, "--stats", tree.path()}).err, Stats(6, 0, 6, 0));
}

// --strict, --load-only and another --max-memory can change verdicts: each has entries of its
// own, and --refresh tests everything again.
TEST_F(VerdictCacheCliTest, OptionsThatChangeVerdictsAreTestedAgain) {
    TempDir tree;
    FillTree(tree);
    TempDir cacheDir;
    const std::string cache = "--cache=" + (cacheDir / "v.sqlite");
    EXPECT_EQ(RunScan({"-r", cache, "--stats", tree.path()}).err, Stats(6, 6, 0, 6));
    const std::vector<std::vector<std::string>> variants = {
        {"--strict"}, {"--load-only"}, {"--max-memory", "0"}, {"--max-memory=2G"}};
    for (const auto& variant : variants) {
        SCOPED_TRACE(::testing::PrintToString(variant));
        const RunResult plain = RunScan(With({"-r", "-v"}, With(variant, {tree.path()})));
        const RunResult first =
            RunScan(With({"-r", "-v", cache, "--stats"}, With(variant, {tree.path()})));
        EXPECT_EQ(first.err, Stats(6, 6, 0, 6));
        ExpectSameOutput(first, plain);
        const RunResult again =
            RunScan(With({"-r", "-v", cache, "--stats"}, With(variant, {tree.path()})));
        EXPECT_EQ(again.err, Stats(6, 0, 6, 0));
        ExpectSameOutput(again, plain);
    }
    // The strict verdict really differs here, so a shared entry would have shown.
    EXPECT_THAT(RunScan({"-v", cache, "--strict", tree / "last-scan.jpg"}).out,
                HasSubstr(": Premature end of JPEG file (rows 1–16 of 64 intact, 25 %)\n"));
    EXPECT_THAT(RunScan({"-v", cache, tree / "last-scan.jpg"}).out,
                HasSubstr("0 Images would not load"));

    EXPECT_EQ(
        RunScan({"-r", "--refresh", "--cache=" + (cacheDir / "v.sqlite"), "--stats", tree.path()})
            .err,
        Stats(6, 6, 0, 6));
    // --no-cache wins whatever the order.
    EXPECT_EQ(RunScan({"-r", "--no-cache", cache, "--refresh", "--stats", tree.path()}).err,
              Stats(6, 6, 0, 0));
}

// The two rule sets keep their verdicts apart in one cache file, and a verdict from the cache
// keeps its outcome: the gray picture is suspicious to no one, the sidecar not checked, the
// zero-filled picture damaged, each as a fresh test says.
TEST_F(VerdictCacheCliTest, TheRuleSetsNeverShareAVerdictAndTheOutcomeIsKept) {
    TempDir tree;
    FillTree(tree);
    std::vector<uint8_t> zeroed = NoisyJpeg(64, 64, false);
    std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(zeroed.size() / 2), zeroed.end(), 0);
    WriteFile(tree / "zeroed.jpg", zeroed);
    WriteFile(tree / "gray.jpg", SolidJpeg(32, 32, {128, 128, 128}));
    WriteFile(tree / "a.xmp", Text("<x/>"));
    JpegRecipe band;  // a cut picture saved again: its bottom rows exact mid-gray
    band.width = band.height = 64;
    band.pixel = [noise = NoisePixels()](int x, int y) {
        return y >= 40 ? Rgb{128, 128, 128} : noise(x, y);
    };
    WriteFile(tree / "band.jpg", EncodeJpeg(band));
    TempDir cacheDir;
    const std::string cache = "--cache=" + (cacheDir / "v.sqlite");
    constexpr int kFiles = kTreeFiles + 4;
    for (const char* rules : {"--rules=thorough", "--rules=classic"}) {
        SCOPED_TRACE(rules);
        // The classic mask leaves the sidecar out.
        const int files = std::string(rules) == "--rules=thorough" ? kFiles : kFiles - 1;
        const RunResult plain = RunScan({rules, "-r", "-v", "--json", tree.path()});
        const RunResult first =
            RunScan({rules, "-r", "-v", "--json", cache, "--stats", tree.path()});
        EXPECT_EQ(first.err, Stats(files, files, 0, files));
        ExpectSameOutput(first, plain);
        const RunResult again =
            RunScan({rules, "-r", "-v", "--json", cache, "--stats", tree.path()});
        EXPECT_EQ(again.err, Stats(files, 0, files, 0));
        ExpectSameOutput(again, plain);
    }
    const RunResult thorough = RunScan({"--rules=thorough", "-r", "--json", cache, tree.path()});
    EXPECT_THAT(thorough.out, HasSubstr("\"outcomes\": {\"good\": 3, \"damaged\": 5, "
                                        "\"suspicious\": 1, \"not-checked\": 1, "
                                        "\"unreadable\": 0}"));
}

TEST_F(VerdictCacheCliTest, PruneRemovesTheEntriesOfFilesThatAreGone) {
    TempDir tree;
    FillTree(tree);
    TempDir cacheDir;
    const std::string cache = "--cache=" + (cacheDir / "v.sqlite");
    RunScan({"-r", cache, tree.path()});
    RunScan({"-r", cache, "--strict", tree.path()});
    ASSERT_EQ(::unlink((tree / "cut.jpg").c_str()), 0);
    EXPECT_EQ(RunScan({"-r", cache, "--prune", "--stats", tree.path()}).err,
              "velbrin-scan: 5 files: 0 tested, 5 from the cache, 0 verdicts stored, "
              "2 entries pruned\n");
    EXPECT_EQ(RunScan({"-r", cache, "--prune", "--stats", tree.path()}).err,
              "velbrin-scan: 5 files: 0 tested, 5 from the cache, 0 verdicts stored, "
              "0 entries pruned\n");
}

// Two scans of two trees at once, sharing one cache: both finish with the output of a scan
// without the cache, and every verdict of both is stored.
TEST_F(VerdictCacheCliTest, TwoScansAtOnceShareTheCache) {
    TempDir one, other;
    const auto fill = [](const TempDir& dir) {
        const auto good = NoisyJpeg(40, 40, false);
        const auto cut = CutJpeg();
        for (int i = 0; i < 300; ++i) {
            WriteFile(dir / ("f" + std::to_string(i) + ".jpg"), i % 7 == 0 ? cut : good);
        }
    };
    fill(one);
    fill(other);
    TempDir cacheDir;
    const std::string cache = "--cache=" + (cacheDir / "v.sqlite");
    RunResult fromOne, fromOther;
    std::thread first([&] { fromOne = RunScan({"-v", cache, "--stats", one.path()}); });
    std::thread second([&] { fromOther = RunScan({"-v", cache, "--stats", other.path()}); });
    first.join();
    second.join();
    EXPECT_EQ(fromOne.err, Stats(300, 300, 0, 300));
    EXPECT_EQ(fromOther.err, Stats(300, 300, 0, 300));
    ExpectSameOutput(fromOne, RunScan({"-v", one.path()}));
    ExpectSameOutput(fromOther, RunScan({"-v", other.path()}));
    EXPECT_EQ(RunScan({cache, "--stats", one.path()}).err, Stats(300, 0, 300, 0));
    EXPECT_EQ(RunScan({cache, "--stats", other.path()}).err, Stats(300, 0, 300, 0));
}

// A damaged cache file: the scan prints what it prints without the cache, says once why the
// cache is not used, and leaves the file as it was.
TEST_F(VerdictCacheCliTest, ADamagedCacheFileIsNamedOnceAndTheScanGoesOn) {
    TempDir tree;
    FillTree(tree);
    const RunResult plain = RunScan({"-r", "-v", tree.path()});
    struct Damage {
        const char* name;
        std::function<void(const std::string& file)> apply;
        const char* reason;
    };
    const std::vector<Damage> damages = {
        {"garbage",
         [](const std::string& file) { WriteFile(file, std::vector<uint8_t>(20000, 0xa5)); },
         "file is not a database"},
        {"truncated",
         [](const std::string& file) {
             // Enough entries to fill many pages, then half of the file cut off.
             TempDir many;
             for (int i = 0; i < 2000; ++i) WriteFile(many / (std::to_string(i) + ".bmp"), {});
             RunScan({"--cache=" + file, many.path()});
             struct stat st {};
             ASSERT_EQ(::stat(file.c_str(), &st), 0);
             ASSERT_GT(st.st_size, 40000);
             ASSERT_EQ(::truncate(file.c_str(), st.st_size / 2), 0);
         },
         "database disk image is malformed"},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        TempDir cacheDir;
        const std::string file = cacheDir / "v.sqlite";
        damage.apply(file);
        const auto bytes = ReadFile(file);
        for (int run = 0; run < 2; ++run) {
            const RunResult damaged = RunScan({"-r", "-v", "--cache=" + file, tree.path()});
            EXPECT_EQ(damaged.err, "velbrin-scan: verdict cache " + file + ": " + damage.reason +
                                       "; the scan goes on without it\n");
            ExpectSameOutput(damaged, plain);
        }
        EXPECT_EQ(ReadFile(file), bytes);
    }
}

TEST_F(VerdictCacheCliTest, AReadOnlyCacheFileIsNamedOnceAndTheScanGoesOn) {
    TempDir tree;
    FillTree(tree);
    TempDir cacheDir;
    const std::string file = cacheDir / "v.sqlite";
    RunScan({"-r", "--cache=" + file, tree.path()});
    // Root writes any file: as root, velbrin-scan runs as "nobody".
    std::string why;
    const auto bound = AsUserBoundByPermissions(why);
    if (!bound) GTEST_SKIP() << why;
    OpenToAll(tree.path());
    OpenToAll(cacheDir.path());
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    const auto bytes = ReadFile(file);
    const RunResult readOnly = RunScan({"-r", "-v", "--cache=" + file, tree.path()}, *bound);
    EXPECT_EQ(readOnly.err, "velbrin-scan: verdict cache " + file +
                                ": the file is read-only; the scan goes on without it\n");
    ExpectSameOutput(readOnly, RunScan({"-r", "-v", tree.path()}));
    EXPECT_EQ(ReadFile(file), bytes);
}

TEST_F(VerdictCacheCliTest,
       ACacheWritePastTheFileSizeLimitTurnsTheCacheOffAndEveryVerdictIsWritten) {
    // 1,001 files, whose verdicts outgrow a cache file of 64 KiB (ulimit -f 64).
    TempDir tree;
    const std::vector<uint8_t> jpeg = NoisyJpeg(16, 16, false);
    constexpr int kFiles = 1001;
    for (int i = 0; i < kFiles; ++i) {
        WriteFile(
            tree / ("a-name-long-enough-to-fill-the-cache-quickly-" + std::to_string(i) + ".jpg"),
            jpeg);
    }
    TempDir home;
    const std::string cache = home / "verdicts.sqlite";
    const ProcessResult r = RunProcess({"/bin/sh", "-c",
                                        "ulimit -f 64; exec \"$0\" --rules=classic --print-good "
                                        "--cache=\"$1\" \"$2\"",
                                        VELBRIN_SCAN_BINARY, cache, tree.path()});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "velbrin-scan: verdict cache " + cache +
                         ": disk I/O error; the scan goes on without it\n");
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), kFiles + 1);
    EXPECT_THAT(r.out, ::testing::EndsWith("1001 Good Images. 0 Images would not load. 1001 Total "
                                           "Tested Images.\n"));
}

}  // namespace
}  // namespace velbrin::testing
