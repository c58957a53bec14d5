// velbrin-scan under its default rules, the thorough ones: the outcomes in every output, the
// paths a script can use, and the exit status.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "run_binary.h"
#include "support/jpeg_builder.h"

namespace velbrin::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::vector<uint8_t> Text(const std::string& text) { return {text.begin(), text.end()}; }

// A noisy picture whose last `share` of bytes a failing disk turned into zeros.
std::vector<uint8_t> ZeroTailed(std::vector<uint8_t> jpeg, double share) {
    const auto from = static_cast<size_t>(static_cast<double>(jpeg.size()) * (1 - share));
    std::fill(jpeg.begin() + static_cast<std::ptrdiff_t>(from), jpeg.end(), 0);
    return jpeg;
}

// The NUL-separated names of -0.
std::vector<std::string> Names(const std::string& out) {
    std::vector<std::string> names;
    for (size_t at = 0; at < out.size();) {
        const size_t end = out.find('\0', at);
        names.push_back(out.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

// The trial folder: sound pictures that the classic rules fail, damaged ones that they pass,
// and files no reader takes.
class ThoroughCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        Put("a.jpg", NoisyJpeg(64, 48, false));
        Put("cut.jpg", CutInFirstScan(NoisyJpeg(64, 64, false)));
        Put("gray.jpg", SolidJpeg(32, 32, {128, 128, 128}));
        Put("zeroed.jpg", ZeroTailed(NoisyJpeg(64, 64, true), 0.37));
        Put("IMG_1.CR2", Text("II*\x00raw"));  // no RAW: the RAW reader says so
        Put("clip.MOV", Text("movie"));
        Put("a.jpg.xmp", Text("<x:xmpmeta/>"));
        // 1975: the classic rules count a file of no MS-DOS time as absent.
        const std::string old = In("old.jpg");
        WriteFile(old, NoisyJpeg(32, 32, false));
        const timespec times[2] = {{157'766'400, 0}, {157'766'400, 0}};
        ::utimensat(AT_FDCWD, old.c_str(), times, 0);
    }
    void Put(const std::string& name, const std::vector<uint8_t>& bytes) {
        WriteFile(In(name), bytes);
    }
    std::string In(const std::string& name) const { return root_ + "/" + name; }

    TempDir parent_;
    std::string root_ = [this] {
        fs::create_directories(parent_ / "photos");
        return parent_ / "photos";
    }();
};

TEST_F(ThoroughCliTest, TextListsWhatNeedsLookingAtAndCountsEachOutcome) {
    const RunResult r = RunScanAsIs({"-v", root_});
    EXPECT_EQ(r.out,
              "cut.jpg: damaged: Found a bad one: CUT.JPG (bottom-left pixel is mid-gray (the "
              "picture is cut off); rows 1\xe2\x80\x93"
              "16 of 64 intact, 25 %)\n"
              "IMG_1.CR2: damaged: RAW image is not valid (RAW: the file begins with no camera "
              "RAW signature)\n"
              "zeroed.jpg: damaged: Zero-filled data (the last 1 KiB, from byte 1,743, are zero "
              "bytes; rows 1\xe2\x80\x93"
              "32 of 64 intact, 50 %)\n"
              "3 good, 3 damaged, 0 suspicious, 0 unreadable, 2 not checked: 1 .MOV, 1 .xmp. 8 "
              "files.\n");
    EXPECT_EQ(RunScanAsIs({"--rules=thorough", "-v", root_}).out, r.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    // The same folder under the classic rules: the gray and the old pictures fail, the zeroed
    // one passes, and the other files are not listed.
    const RunResult classic = RunScanAsIs({"--rules=classic", root_});
    EXPECT_EQ(classic.out,
              "cut.jpg\ngray.jpg\nold.jpg\n2 Good Images. 3 Images would not load. 5 Total Tested "
              "Images.\n");
}

TEST_F(ThoroughCliTest, NullListsTheDamagedFilesAsPathsFromHere) {
    // From the folder above, from inside it, and with several operands: every name opens.
    struct Case {
        std::string cwd;
        std::vector<std::string> args;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {parent_.path(),
         {"-0", "photos"},
         {"photos/cut.jpg", "photos/IMG_1.CR2", "photos/zeroed.jpg"}},
        {parent_.path(),
         {"-0", "photos/"},
         {"photos/cut.jpg", "photos/IMG_1.CR2", "photos/zeroed.jpg"}},
        {root_, {"-0"}, {"./cut.jpg", "./IMG_1.CR2", "./zeroed.jpg"}},
        {root_,
         {"-0", "cut.jpg", "a.jpg", "."},
         {"cut.jpg", "./cut.jpg", "./IMG_1.CR2", "./zeroed.jpg"}},
        {parent_.path(),
         {"-0", "--list=damaged,not-checked", "photos"},
         {"photos/a.jpg.xmp", "photos/clip.MOV", "photos/cut.jpg", "photos/IMG_1.CR2",
          "photos/zeroed.jpg"}},
        {parent_.path(),
         {"-0", "--print-good", "photos"},
         {"photos/a.jpg", "photos/gray.jpg", "photos/old.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const RunResult r = RunScanAsIs(c.args, {.cwd = c.cwd});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(Names(r.out), c.names);
        for (const std::string& name : Names(r.out)) {
            EXPECT_TRUE(fs::is_regular_file(fs::path(c.cwd) / name)) << name;
        }
    }
    // Without -0 the text of one DIR keeps its bare names; --print-good gives paths.
    const RunResult good = RunScanAsIs({"-q", "--print-good", "photos"}, {.cwd = parent_.path()});
    EXPECT_EQ(good.out, "photos/a.jpg\nphotos/gray.jpg\nphotos/old.jpg\n");
}

TEST_F(ThoroughCliTest, JsonGivesEachFileItsPathAndOutcome) {
    const RunResult r = RunScanAsIs({"--json", "photos"}, {.cwd = parent_.path()});
    EXPECT_THAT(r.out, HasSubstr("{\"name\": \"clip.MOV\", \"path\": \"photos/clip.MOV\", "
                                 "\"outcome\": \"not-checked\", \"good\": false, \"error\": "
                                 "\"Unknown picture file extension (.MOV)\""));
    EXPECT_THAT(r.out, HasSubstr("{\"name\": \"gray.jpg\", \"path\": \"photos/gray.jpg\", "
                                 "\"outcome\": \"good\", \"good\": true"));
    EXPECT_THAT(r.out, HasSubstr("\"outcomes\": {\"good\": 3, \"damaged\": 3, \"suspicious\": 0, "
                                 "\"not-checked\": 2, \"unreadable\": 0}, \"not_checked\": "
                                 "{\".MOV\": 1, \".xmp\": 1}"));
    EXPECT_EQ(r.status, 1);
}

TEST_F(ThoroughCliTest, TheExitStatusTellsDamageFromFilesThatCouldNotBeLookedAt) {
    std::string why;
    const auto bound = AsUserBoundByPermissions(why, {.cwd = parent_.path()});
    if (!bound) GTEST_SKIP() << why;
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    fs::remove(In("cut.jpg"));
    fs::remove(In("zeroed.jpg"));
    fs::remove(In("IMG_1.CR2"));  // a file the RAW reader calls damaged
    Put("locked.jpg", NoisyJpeg(32, 32, false));
    OpenToAll(parent_.path());
    ::chmod((In("locked.jpg")).c_str(), 0);
    const Case cases[] = {
        {{"photos/a.jpg", "photos/gray.jpg", "photos/clip.MOV"}, 0},  // good, not checked
        {{"photos/a.jpg", "photos/locked.jpg"}, 2},                   // could not look
    };
    for (const Case& c : cases) {
        const RunResult r = RunScanAsIs(c.args, *bound);
        EXPECT_EQ(r.status, c.status) << r.out;
    }
    const RunResult all = RunScanAsIs({"-v", "photos"}, *bound);
    EXPECT_EQ(all.status, 2);
    EXPECT_THAT(all.out, HasSubstr("locked.jpg: unreadable: Cannot open file LOCKED.JPG\n"));
    EXPECT_THAT(all.out, HasSubstr(", 1 unreadable,"));
    // -0 lists no file it could not read; once damage is found, the status says so.
    Put("cut.jpg", CutInFirstScan(NoisyJpeg(64, 64, false)));
    OpenToAll(parent_.path());
    ::chmod((In("locked.jpg")).c_str(), 0);
    const RunResult listed = RunScanAsIs({"-0", "photos"}, *bound);
    EXPECT_EQ(Names(listed.out), std::vector<std::string>{"photos/cut.jpg"});
    EXPECT_EQ(listed.status, 1);
}

TEST(ThoroughOptionsTest, RulesAndListAreChecked) {
    const RunResult rules = RunScanAsIs({"--rules=fast"});
    EXPECT_EQ(rules.err,
              "velbrin-scan: --rules needs thorough or classic, not 'fast'\nTry 'velbrin-scan "
              "--help' for more information.\n");
    EXPECT_EQ(rules.status, 2);
    const RunResult list = RunScanAsIs({"-0", "--list=damaged,bad"});
    EXPECT_THAT(list.err, HasSubstr("--list needs outcomes separated by ','"));
    EXPECT_EQ(list.status, 2);
}

}  // namespace
}  // namespace velbrin::testing
