// velbrin-scan, run as a separate process on temporary directories of fixtures.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "faults/open_gate.h"
#include "json_reader.h"
#include "run_binary.h"
#include "support/jpeg_builder.h"
#include "support/modern_builders.h"

extern "C" {
// jpeglib.h first: it brings jconfig.h, which jerror.h depends on.
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
}

namespace velbrin::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace std::string_literals;
using ::testing::StartsWith;

// ---- fixtures ------------------------------------------------------------------------------

std::vector<uint8_t> GoodJpeg() { return SolidJpeg(32, 32, {40, 80, 120}); }

// A baseline JPEG cut off halfway through its scan: it loads (its header is whole), and its
// missing bottom half decodes as mid-gray, so the completeness test fails it.
std::vector<uint8_t> CutJpeg() { return CutInFirstScan(NoisyJpeg(64, 64, false)); }

// A progressive JPEG cut off inside its fifth scan: the first scans already cover the whole
// picture, so the bottom row is not gray and only libjpeg's premature-end warning tells.
std::vector<uint8_t> CutProgressiveJpeg() {
    // The last argument chooses progressive encoding. The picture has to be progressive because a
    // baseline file of this kind carries its data in one scan, and the search for a fifth scan
    // below would throw.
    auto jpeg = NoisyJpeg(64, 64, true);
    size_t sos = 0;
    for (int scan = 0; scan < 5; ++scan) {
        // Each later search starts two bytes past the marker just found, since FindMarker would
        // otherwise return the same marker again. After the fifth pass sos is the offset of the
        // fifth SOS marker.
        sos = FindMarker(jpeg, 0xDA, scan == 0 ? 0 : sos + 2);
        if (sos == std::string::npos) throw std::runtime_error("fewer than five scans");
    }
    // The fifth scan's data ends at the next Huffman table (0xC4) or the next scan header (0xDA),
    // whichever comes first, because libjpeg may write new tables between progressive scans. A
    // marker that is not found gives npos, the largest size_t, so it loses the comparison to one
    // that is found.
    const size_t next = FindMarker(jpeg, 0xC4, sos + 2) < FindMarker(jpeg, 0xDA, sos + 2)
                            ? FindMarker(jpeg, 0xC4, sos + 2)
                            : FindMarker(jpeg, 0xDA, sos + 2);
    // With sos at 1000 and next at 1200, for example, 1100 bytes are kept. Four scans stay whole,
    // the fifth is broken off, and neither later scans nor the end marker remain.
    jpeg.resize(sos + (next - sos) / 2);
    return jpeg;
}

// A sound JPEG with three stray bytes between two of its segments: libjpeg warns about
// extraneous data, which is no damage.
std::vector<uint8_t> ExtraneousBytesJpeg() {
    auto jpeg = GoodJpeg();
    // The stray bytes go directly before the first quantization table, where a decoder expects a
    // marker. None of them is 0xFF, so they cannot be taken for the start of a marker and the
    // segments on both sides stay intact.
    const size_t dqt = FindMarker(jpeg, 0xDB);
    const std::vector<uint8_t> stray = {0x00, 0x12, 0x34};
    jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(dqt), stray.begin(), stray.end());
    return jpeg;
}

// A CMYK or YCCK picture cut off halfway through its scan: its missing half decodes as libjpeg's
// fill, every component at 128.
std::vector<uint8_t> CutFourComponentJpeg(JpegRecipe::Color color) {
    JpegRecipe recipe;
    recipe.width = 64;
    recipe.height = 64;
    recipe.color = color;
    recipe.k = 50;
    // The pixels vary in both directions so that the scan has real data to lose. Over 64 columns x
    // * 4 runs from 0 to 252; x * y exceeds a byte and wraps, so 63 * 63 = 3969 is stored as 129.
    recipe.pixel = [](int x, int y) {
        return Rgb{static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 4),
                   static_cast<uint8_t>(x * y)};
    };
    auto jpeg = EncodeJpeg(recipe);
    const size_t sos = FindMarker(jpeg, 0xDA);
    // Only the bytes after the SOS marker are halved, so the tables and the frame header stay
    // whole. The file still loads, and the fault shows only when the picture is decoded.
    jpeg.resize(sos + (jpeg.size() - sos) / 2);
    return jpeg;
}

// A progressive JPEG whose second scan claims to refine bits no scan sent (Ah 3, Al 2): libjpeg
// warns of an inconsistent progression and decodes on.
std::vector<uint8_t> InconsistentProgressionJpeg() {
    auto jpeg = NoisyJpeg(64, 64, true);
    const size_t second = FindMarker(jpeg, 0xDA, FindMarker(jpeg, 0xDA) + 2);
    // The two bytes after the marker hold the segment length, which counts itself but not the
    // marker. The segment's last byte is therefore at second + 1 + length; a one-component scan
    // header has length 8, which puts it at second + 9. That last byte packs Ah in its high half
    // and Al in its low half.
    const size_t ahAl =
        second + 1 + (static_cast<size_t>(jpeg[second + 2]) << 8 | jpeg[second + 3]);
    // 0x02 means Ah 0 and Al 2, a first pass that leaves two low bits for later. Checking it first
    // makes the fixture fail loudly if the encoder ever writes another scan order, instead of
    // patching an unrelated byte.
    if (jpeg[ahAl] != 0x02) throw std::runtime_error("not libjpeg's progression script");
    // In a refinement scan libjpeg requires Al to be exactly one less than Ah. 3 and 2 satisfy
    // that, so the header is accepted and only the mismatch with the earlier scans is left to warn
    // about; a pair such as 4 and 2 would be an error instead.
    jpeg[ahAl] = 0x32;
    return jpeg;
}

// The vector holds the characters of the string without a terminating zero, so the fixture is
// exactly as long as its text.
std::vector<uint8_t> Text(const std::string& text) { return {text.begin(), text.end()}; }

// The number comes from libjpeg's own enumeration, so the expectation follows the header the tests
// are built with. The constants below are built from this one, and they rely on objects of one
// source file being initialized from top to bottom.
const std::string kNotJpegError = "JPEG error #" + std::to_string(JERR_NO_SOI);
// What -v adds after the reason of a picture whose bottom-left pixel is mid-gray: the 64-row
// picture of CutJpeg lost its data after the first of its four MCU rows.
const std::string kCutDetail =
    " (bottom-left pixel is mid-gray (the picture is cut off); rows 1–"
    "16 of 64 intact, 25 %)";
// What -v adds: libjpeg's message for a text file, what the completeness test saw of a cut one.
const std::string kNotJpegText = kNotJpegError + " (Not a JPEG file: starts with 0x74 0x68)";
// 0x6e 0x6f are the letters "no", the start of "not a picture"; the 0x74 0x68 above are the "th"
// of "this is not a picture". A text fixture that begins with other letters needs its own expected
// string.
const std::string kNotAPicture = kNotJpegError + " (Not a JPEG file: starts with 0x6e 0x6f)";
const std::string kCutWhy = kCutDetail;

// A temporary directory filled with named fixtures.
class Tree {
public:
    // Returns the tree itself so that fixtures can be chained in one statement.
    Tree& File(const std::string& name, const std::vector<uint8_t>& bytes) {
        const auto slash = name.find_last_of('/');
        // Parent directories are created on demand: "Sub/deeper/y.jpg" first creates "Sub/deeper".
        // A name without a slash goes straight into the root, which exists already.
        if (slash != std::string::npos) fs::create_directories(dir_ / name.substr(0, slash));
        WriteFile(dir_ / name, bytes);
        return *this;
    }
    Tree& Dir(const std::string& name) {
        fs::create_directories(dir_ / name);
        return *this;
    }
    // Returns a plain string rather than a path so that expectations can append text to it. The
    // slash binds tighter than the plus, so tree / "gone.jpg" + ": " joins the path first and adds
    // the text afterwards.
    std::string operator/(const std::string& name) const { return dir_ / name; }
    const std::string& path() const { return dir_.path(); }

private:
    TempDir dir_;
};

// The usual directory: two good JPEGs, a cut-off one, an empty bitmap, a text file named .jpg,
// and two files the default mask leaves out.
void FillUsual(Tree& tree) {
    // The default mask takes five of the seven: a.jpg, B.jpeg and empty.bmp pass, cut.jpg and
    // text.jpg fail. That is the "3 Good, 2 would not load, 5 Total" repeated throughout the
    // tests, so a new file here that the mask matches changes many expectations.
    tree.File("a.jpg", GoodJpeg())
        .File("B.jpeg", GoodJpeg())
        .File("cut.jpg", CutJpeg())
        .File("empty.bmp", {})
        .File("text.jpg", Text("this is not a picture"))
        .File("logo.gif", Text("GIF89a"))
        .File("notes.txt", Text("notes"));
}

// ---- text output ---------------------------------------------------------------------------

TEST(ScanCliTest, StderrCarriesNoLineOfTheLibrariesOverDamagedJpegXlFiles) {
    // libjxl prints "./lib/jxl/decode.cc:...: missing input" for most of these cut files.
    TempDir tree;
    const std::vector<uint8_t> jxl = EncodeJxl({64, 48, false, false, 1, 3});
    // The cuts range from a few header bytes to a file lacking only its last eight, so the decoder
    // runs out of input at different stages. The length is part of the name; two equal lengths
    // would share one file and the count of 4 below would no longer hold.
    for (const size_t cut : {size_t{20}, size_t{60}, jxl.size() / 2, jxl.size() - 8}) {
        WriteFile(tree / ("cut-" + std::to_string(cut) + ".jxl"),
                  std::vector<uint8_t>(jxl.begin(), jxl.begin() + static_cast<long>(cut)));
    }
    // JPEG XL files are outside the default mask, so the mask has to be given along with the
    // formats. The run is verbose because reasons belong on stdout, and stderr must stay empty
    // even then.
    const RunResult r = RunScan({"--formats=all", "--strict", "--mask=*.jxl", "-v", tree.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.out, ::testing::HasSubstr("4 Images would not load."));
    // The program's own words still reach stderr.
    const RunResult none = RunScan({"--formats=all", "--mask=*.avif", tree.path()});
    EXPECT_EQ(none.err, "velbrin-scan: no file matched *.avif in " + tree.path() + "\n");
}

// Without options only failed names are printed, one to a line, followed by the summary. Stderr is
// a pipe here, so no progress appears on it, and one failed file is enough for exit status 1.
TEST(ScanCliTest, TextOutputListsFailedNamesInListOrderThenTheSummary) {
    Tree tree;
    FillUsual(tree);
    const RunResult r = RunScan({tree.path()});
    EXPECT_EQ(r.out,
              "cut.jpg\n"
              "text.jpg\n"
              "3 Good Images. 2 Images would not load. 5 Total Tested Images.\n");
    EXPECT_THAT(r.err, IsEmpty());
    EXPECT_EQ(r.status, 1);
}

// Each failed name is followed by a semicolon, the last one included, and a newline then separates
// the list from the summary.
TEST(ScanCliTest, OneLineOutputIsTheResultsBoxLineThenTheSummary) {
    Tree tree;
    FillUsual(tree);
    const RunResult r = RunScan({"--one-line", tree.path()});
    EXPECT_EQ(r.out,
              "cut.jpg;text.jpg;\n"
              "3 Good Images. 2 Images would not load. 5 Total Tested Images.\n");
    EXPECT_EQ(r.status, 1);
}

// The line starts with the name as it is on disk, while the reason quotes it in upper case. This
// holds for the extension too, so logo.gif is reported as .GIF.
TEST(ScanCliTest, VerboseGivesEachFailuresReasonFromTheUpperCaseName) {
    Tree tree;
    FillUsual(tree);
    // Naming *.gif in the mask brings in logo.gif as a sixth file. It fails on its extension, so
    // the failures rise from two to three while the good ones stay at three.
    const RunResult r = RunScan({"-v", "--mask", "*.bmp;*.gif;*.jpeg;*.jpg", tree.path()});
    EXPECT_EQ(r.out, "cut.jpg: Found a bad one: CUT.JPG" + kCutWhy +
                         "\n"
                         "logo.gif: Unknown picture file extension (.GIF)\n"
                         "text.jpg: " +
                         kNotJpegText +
                         "\n"
                         "3 Good Images. 3 Images would not load. 6 Total Tested Images.\n");
    const RunResult oneLine = RunScan({"-v", "--one-line", "--mask=*.gif", tree.path()});
    EXPECT_EQ(oneLine.out,
              "logo.gif: Unknown picture file extension (.GIF);\n"
              "0 Good Images. 1 Images would not load. 1 Total Tested Images.\n");
}

TEST(ScanCliTest, ExitsZeroWhenEveryFilePassesOrNothingIsListed) {
    Tree tree;
    // The bitmap is empty and still counts as good. The subdirectory "empty" is not entered in the
    // first run, which is not recursive, and serves as the target of the second.
    tree.File("a.jpg", GoodJpeg()).File("z.bmp", {}).Dir("empty");
    const RunResult good = RunScan({tree.path()});
    EXPECT_EQ(good.out, "2 Good Images. 0 Images would not load. 2 Total Tested Images.\n");
    EXPECT_EQ(good.status, 0);
    const RunResult none = RunScan({"--one-line", tree / "empty"});
    EXPECT_EQ(none.out, "0 Good Images. 0 Images would not load. 0 Total Tested Images.\n");
    EXPECT_EQ(none.status, 0);
}

TEST(ScanCliTest, CurrentDirectoryIsScannedWithoutArguments) {
    Tree tree;
    FillUsual(tree);
    const RunResult r = RunScan({"--one-line"}, {.cwd = tree.path()});
    EXPECT_EQ(r.out,
              "cut.jpg;text.jpg;\n"
              "3 Good Images. 2 Images would not load. 5 Total Tested Images.\n");
}

// ---- the two variations of the tests ------------------------------------------------------

TEST(ScanCliTest, LoadOnlyPassesAJpegThatLoadsButIsCutOff) {
    Tree tree;
    // The .gif is there to show that --load-only does not turn off the check of the extension: it
    // fails in both modes, whereas cut.jpg passes once its pixels are no longer examined.
    tree.File("cut.jpg", CutJpeg()).File("logo.gif", {});
    const RunResult full = RunScan({"-v", "--mask", "*.jpg;*.gif", tree.path()});
    EXPECT_EQ(full.out, "cut.jpg: Found a bad one: CUT.JPG" + kCutWhy +
                            "\n"
                            "logo.gif: Unknown picture file extension (.GIF)\n"
                            "0 Good Images. 2 Images would not load. 2 Total Tested Images.\n");
    const RunResult loadOnly = RunScan({"-v", "--load-only", "--mask", "*.jpg;*.gif", tree.path()});
    EXPECT_EQ(loadOnly.out,
              "logo.gif: Unknown picture file extension (.GIF)\n"
              "1 Good Images. 1 Images would not load. 2 Total Tested Images.\n");
    // With the default mask logo.gif is not listed, so the cut picture is the only file tested and
    // its pass gives status 0.
    const RunResult onlyCut = RunScan({"--load-only", tree.path()});
    EXPECT_EQ(onlyCut.out, "1 Good Images. 0 Images would not load. 1 Total Tested Images.\n");
    EXPECT_EQ(onlyCut.status, 0);
}

TEST(ScanCliTest, StrictFailsACutOffProgressiveJpegButNotExtraneousBytes) {
    Tree tree;
    tree.File("cut.jpg", CutJpeg())
        .File("cutprog.jpg", CutProgressiveJpeg())
        .File("extra.jpg", ExtraneousBytesJpeg());
    // By default only cut.jpg fails, because its bottom-left pixel is gray. The cut progressive
    // picture counts among the two good ones here and moves to the failures under --strict, while
    // extra.jpg passes both times.
    const RunResult plain = RunScan({"-v", tree.path()});
    EXPECT_EQ(plain.out, "cut.jpg: Found a bad one: CUT.JPG" + kCutWhy +
                             "\n"
                             "2 Good Images. 1 Images would not load. 3 Total Tested Images.\n");
    // cut.jpg keeps the reason it has without --strict: what the completeness test saw is reported
    // ahead of libjpeg's warning. cutprog.jpg passes that test, so its reason is the warning
    // itself.
    const RunResult strict = RunScan({"-v", "--strict", tree.path()});
    EXPECT_EQ(strict.out, "cut.jpg: Found a bad one: CUT.JPG" + kCutWhy +
                              "\n"
                              "cutprog.jpg: Premature end of JPEG file (rows 1–"
                              "16 of 64 intact, 25 %)\n"
                              "1 Good Images. 2 Images would not load. 3 Total Tested Images.\n");
    EXPECT_EQ(strict.status, 1);
}

// ---- names on a terminal, quiet and NUL output ---------------------------------------------

TEST(ScanCliTest, NamesThatCouldSteerTheTerminalAreQuotedInTextAndRawWithNull) {
    Tree tree;
    // One name holds an escape sequence that would color the terminal, the other a newline that
    // would look like two names. The third is harmless and passes, which gives --print-good
    // something to list.
    tree.File("e\x1b[41mred.jpg", CutJpeg())
        .File("line\nbreak.jpg", Text("not a picture"))
        .File("plain.jpg", GoodJpeg());
    const std::string summary = "1 Good Images. 2 Images would not load. 3 Total Tested Images.\n";

    // The quoted form is the shell's $'...' notation, with the escape byte as octal \033 and the
    // newline as \n. A name printed this way stays on one line and can be pasted into a shell that
    // knows the notation.
    EXPECT_EQ(RunScan({tree.path()}).out, "$'e\\033[41mred.jpg'\n$'line\\nbreak.jpg'\n" + summary);
    // The first reason is quoted as well because it repeats the name, whose "m" has become "M"
    // with the other letters. The second reason holds no control byte and stays unquoted although
    // its name is quoted.
    EXPECT_EQ(RunScan({"-v", tree.path()}).out,
              "$'e\\033[41mred.jpg': $'Found a bad one: E\\033[41MRED.JPG"
              " (bottom-left pixel is mid-gray (the picture is cut off); rows 1–16 of 64 intact, "
              "25 %)'\n"
              "$'line\\nbreak.jpg': " +
                  kNotJpegError + " (Not a JPEG file: starts with 0x6e 0x6f)\n" + summary);
    EXPECT_EQ(RunScan({"--one-line", tree.path()}).out,
              "$'e\\033[41mred.jpg';$'line\\nbreak.jpg';\n" + summary);

    // -0: the exact bytes for xargs -0, and nothing else.
    const RunResult nulls = RunScan({"-0", tree.path()});
    // The s suffix makes a std::string of the literal's full length. As a plain C string it would
    // end at the first zero byte, and the comparison would miss the second name and the final
    // zero.
    EXPECT_EQ(nulls.out, "e\x1b[41mred.jpg\0line\nbreak.jpg\0"s);
    EXPECT_THAT(nulls.err, IsEmpty());
    EXPECT_EQ(nulls.status, 1);
    EXPECT_EQ(RunScan({"--null", "--print-good", tree.path()}).out, "plain.jpg\0"s);

    // The progress line shows the quoted form too: no escape byte reaches stderr.
    const RunResult progress = RunScan({"--progress", "-j1", tree.path()});
    EXPECT_EQ(progress.err.find('\x1b'), std::string::npos) << progress.err;
}

TEST(ScanCliTest, QuietLeavesOutTheSummaryAndPrintGoodListsTheOtherNames) {
    Tree tree;
    FillUsual(tree);
    // Quiet drops the summary alone; the failed names and the exit status are those of a normal
    // run.
    const RunResult quiet = RunScan({"-q", tree.path()});
    EXPECT_EQ(quiet.out, "cut.jpg\ntext.jpg\n");
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(RunScan({"--quiet", "--one-line", tree.path()}).out, "cut.jpg;text.jpg;\n");
    EXPECT_EQ(RunScan({"-qv", tree.path()}).out,
              "cut.jpg: Found a bad one: CUT.JPG" + std::string(kCutDetail) +
                  "\ntext.jpg: " + kNotJpegError + " (Not a JPEG file: starts with 0x74 0x68)\n");
    EXPECT_EQ(RunScan({"--print-good", tree.path()}).out,
              "a.jpg\nB.jpeg\nempty.bmp\n"
              "3 Good Images. 2 Images would not load. 5 Total Tested Images.\n");
    // A mask without wildcards matches just the file of that name. With nothing failed and no
    // summary stdout is empty, so the exit status is the only result.
    const RunResult allGood = RunScan({"-q", "--mask", "a.jpg", tree.path()});
    EXPECT_THAT(allGood.out, IsEmpty());
    EXPECT_EQ(allGood.status, 0);
    // -q is about the text: the JSON object is whole.
    EXPECT_EQ(RunScan({"-q", "--json", tree.path()}).out, RunScan({"--json", tree.path()}).out);
}

// ---- interrupted scans ---------------------------------------------------------------------

// The status a shell reports for the run: the exit status, or 128 + the signal that ended it.
int ShellStatus(const RunResult& r) { return r.killedBy != 0 ? 128 + r.killedBy : r.status; }

// The largest "N" of the "N/M files" progress lines written so far, or -1.
int FilesDone(const std::string& err) {
    int done = -1;
    // Looks at each " files" in turn and reads the digits before the nearest slash to its left. In
    // "12/36 files" the slash is at 2 and no non-digit precedes it, so start is npos, start + 1
    // wraps to 0 and "12" is read.
    for (size_t at = err.find(" files"); at != std::string::npos; at = err.find(" files", at + 1)) {
        const size_t slash = err.rfind('/', at);
        const size_t start = err.find_last_not_of("0123456789", slash - 1);
        // Text such as "Stopping: 1 files" has no count of its own before a slash. It is skipped
        // when no slash precedes it, and otherwise it leads back to an earlier progress count,
        // which the maximum absorbs.
        if (slash == std::string::npos || start == slash - 1) continue;
        done = std::max(done, std::stoi(err.substr(start + 1, slash - start - 1)));
    }
    return done;
}

// Files slow enough to interrupt a scan part-way: large progressive pictures, each decoded in
// full with its coefficients held. Every third one is cut short inside its last scans, which
// --strict fails, so that the output has lines to lose.
struct SlowTree {
    // The tests take the file number from two digits of the name, and one expects "of 36 files
    // tested" literally. A change of this count has to be carried there, and it cannot go beyond
    // 100 files.
    static constexpr int kFiles = 36;
    Tree tree;
    std::vector<std::string> expectedLines;  // per file: its -v line, or "" for a good one

    SlowTree() {
        const auto whole = NoisyJpeg(1600, 1200, true);
        auto cut = whole;
        // Drops the last twentieth of the bytes. The header and the early scans stay, so the file
        // loads and fills the whole picture, and only a strict run fails it.
        cut.resize(whole.size() - whole.size() / 20);
        for (int i = 0; i < kFiles; ++i) {
            // The leading zero makes the order of names equal the order of numbers, slow02 before
            // slow10. Lines() and the JSON checks depend on it, because they treat a file's place
            // in the listing as its index.
            const std::string name =
                "slow" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".jpg";
            // Files 1, 4, 7 and so on are cut, twelve of the 36. The tests signal after three
            // finished files, by which time a single worker has passed slow01 and there is a
            // failure line to keep.
            const bool bad = i % 3 == 1;
            tree.File(name, bad ? cut : whole);
            // Cut in its last scans, at the 63rd of its 75 MCU rows.
            expectedLines.push_back(
                bad ? name + ": Premature end of JPEG file (rows 1–1,008 of 1,200 intact, 84 %)\n"
                    : "");
        }
    }
    // The text of a -v scan whose first `tested` files were tested.
    std::string Lines(size_t tested) const {
        std::string lines;
        // Good files contribute an empty string, so the result is exactly the failure lines of the
        // first files. It describes a scan only if the tested files form an unbroken run from the
        // start, which one worker guarantees.
        for (size_t i = 0; i < tested; ++i) lines += expectedLines[i];
        return lines;
    }
};

// What a scan stopped by a signal leaves; the summary's numbers are checked against the lines.
void ExpectInterruptedText(const SlowTree& slow, const RunResult& r, int signal) {
    // Attaches the whole stderr to a failure, since the timing of a run can only be judged from
    // its progress lines.
    SCOPED_TRACE(r.err);
    // Ended by the signal once the results are out: the shell's $? is 128 + its number.
    EXPECT_EQ(r.killedBy, signal);
    EXPECT_EQ(ShellStatus(r), 128 + signal);
    const int doneAtSignal = FilesDone(r.errAtSignal);
    // An ASSERT in a void helper returns from the helper alone, so the calling test goes on with
    // its next signal.
    ASSERT_GE(doneAtSignal, 3) << "the signal was never sent";
    // The files tested before the signal, and those that finished in the grace, are all there.
    const size_t summaryStart = r.out.rfind('\n', r.out.size() - 2) + 1;
    // The search above starts at size - 2 to step over the final newline and find the one before
    // the summary. If no failure line precedes the summary, rfind gives npos, and adding 1 wraps
    // to 0, the start of the output.
    const std::string summary = r.out.substr(summaryStart);
    int good = -1, failed = -1, tested = -1;
    ASSERT_EQ(std::sscanf(summary.c_str(),
                          "%d Good Images. %d Images would not load. %d Total Tested Images.\n",
                          &good, &failed, &tested),
              3)
        << r.out;
    // More files may have been tested than were shown when the signal went out, as the one in
    // progress can still finish. Fewer than the full number must have been, or the scan was not
    // interrupted at all.
    EXPECT_GE(tested, doneAtSignal);
    EXPECT_LT(tested, SlowTree::kFiles);
    EXPECT_EQ(good + failed, tested);
    EXPECT_EQ(r.out.substr(0, summaryStart), slow.Lines(static_cast<size_t>(tested)));
    // The newline at the front of the expected ending means the message starts a line of its own
    // and is not glued to the progress line.
    EXPECT_THAT(r.err,
                ::testing::EndsWith("\nvelbrin-scan: interrupted: " + std::to_string(tested) +
                                    " of " + std::to_string(SlowTree::kFiles) + " files tested\n"));
}

TEST(ScanCliTest, SigintAndSigtermKeepTheLinesOfEveryFileTested) {
    // Building the tree means encoding large pictures, so one tree serves both signals. Scans
    // leave it unchanged, and each run starts again from the first file.
    const SlowTree slow;
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        // SIGTERM twice, as timeout sends it (to the process and to its group): the second one
        // changes nothing.
        std::vector<SignalStep> steps = {
            {signal, [](const std::string& err) { return FilesDone(err) >= 3; }}};
        // The second step waits for the "Stopping: " text, which shows that the first signal has
        // been handled. Both are SIGTERM; the test below shows that a second SIGINT is treated
        // differently.
        if (signal == SIGTERM) {
            steps.push_back({SIGTERM, [](const std::string& err) {
                                 return err.find("Stopping: ") != std::string::npos;
                             }});
        }
        // One worker is required here: the check compares the output with the lines of the first
        // files in order, and two workers could leave a gap. --strict makes the cut files fail,
        // and --progress provides the counts that the signal waits for.
        const RunResult r =
            RunScanAndSignal({"-v", "--strict", "--progress", "-j1", slow.tree.path()}, {}, steps);
        ExpectInterruptedText(slow, r, signal);
    }
}

TEST(ScanCliTest, AnInterruptedJsonScanIsOneValidObjectOfTheFilesTested) {
    const SlowTree slow;
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const RunResult r = RunScanAndSignal(
            {"--json", "--strict", "--progress", "-j2", slow.tree.path()}, {},
            {{signal, [](const std::string& err) { return FilesDone(err) >= 3; }}});
        EXPECT_EQ(ShellStatus(r), 128 + signal);
        JsonValue doc;
        ASSERT_NO_THROW(doc = ParseJson(r.out)) << r.out;
        // "interrupted" comes last and appears only in a scan that was stopped; the key list of a
        // completed scan, checked further down, ends with "summary".
        EXPECT_EQ(doc.Keys(),
                  (std::vector<std::string>{"directory", "mask", "files", "good", "failed",
                                            "tested", "summary", "interrupted"}));
        EXPECT_EQ(doc["interrupted"].kind, JsonValue::Kind::Bool);
        EXPECT_TRUE(doc["interrupted"].boolean);
        const auto& files = doc["files"].items;
        EXPECT_EQ(doc["tested"].number, static_cast<double>(files.size()));
        // Files finished during the grace may be added, so the count shown at the time of the
        // signal is a lower bound. The next check proves that the scan did stop early.
        EXPECT_GE(files.size(), static_cast<size_t>(FilesDone(r.errAtSignal)));
        EXPECT_LT(files.size(), static_cast<size_t>(SlowTree::kFiles));
        // In list order; with two workers a file in flight may be missing, never one out of place.
        std::string last;
        int failed = 0;
        for (const auto& file : files) {
            const std::string& name = file["name"].text;
            // last starts as an empty string, which sorts before any name. The strict comparison
            // rejects a repeated file as well as one out of order.
            EXPECT_LT(last, name);
            last = name;
            // Characters 4 and 5 of the name are its number: "slow07.jpg" gives "07" and index 7.
            // Looking the file up by name rather than by position keeps the check right when a
            // file in flight is missing.
            const size_t index = static_cast<size_t>(std::stoi(name.substr(4, 2)));
            EXPECT_EQ(file["good"].boolean, slow.expectedLines[index].empty()) << name;
            failed += file["good"].boolean ? 0 : 1;
        }
        EXPECT_EQ(doc["failed"].number, failed);
        EXPECT_THAT(r.err, HasSubstr("velbrin-scan: interrupted: " + std::to_string(files.size()) +
                                     " of 36 files tested\n"));
    }
}

TEST(ScanCliTest, AFileThatDoesNotFinishIsLeftAfterTheGraceAndASecondSignalEndsAtOnce) {
    Tree tree;
    tree.File("cut.jpg", CutJpeg()).File("stuck.jpg", GoodJpeg());
    const auto oneDone = [](const std::string& err) { return FilesDone(err) >= 1; };
    // The second signal once the first has been seen: two sent at once could arrive as one.
    const auto stopping = [](const std::string& err) {
        return err.find("Stopping: 1 files still being tested") != std::string::npos;
    };
    // Two workers are needed: one is held at stuck.jpg while the other finishes cut.jpg and
    // produces the "1/2 files" that triggers the signal.
    const std::vector<std::string> args = {"--progress", "-j2", "cut.jpg", "stuck.jpg"};
    for (const bool twice : {false, true}) {
        SCOPED_TRACE(twice ? "two signals" : "one signal");
        // The open of stuck.jpg is held until the scan is over: its test does not finish.
        std::atomic<bool> release{false};
        // The callback refers to release, which is declared before the gate and therefore
        // destroyed after it, so the reference stays valid for the life of the gate.
        OpenGate gate(tree / "stuck.jpg", [&release] {
            // The limit of 20 seconds bounds the hold, so a scan that ignores the signal cannot
            // block the test forever.
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!release && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
        if (!gate.Unavailable().empty())
            GTEST_SKIP() << "cannot hold an open: " << gate.Unavailable();
        std::vector<SignalStep> steps = {{SIGINT, oneDone}};
        if (twice) steps.push_back({SIGINT, stopping});
        const RunResult r = RunScanAndSignal(args, {.cwd = tree.path()}, steps);
        // Lets the held open go on as soon as the run is over, instead of leaving the callback
        // waiting for its time limit.
        release = true;
        if (twice) {
            EXPECT_EQ(r.killedBy, SIGINT);
            // Ended without the grace, the summary or the message.
            EXPECT_THAT(r.err, Not(HasSubstr("interrupted")));
            EXPECT_THAT(r.out, Not(HasSubstr("Total Tested Images")));
            continue;
        }
        // 130 is 128 + 2, the number of SIGINT. With one signal the scan still prints its results,
        // and stuck.jpg is neither listed nor counted because its test never finished.
        EXPECT_EQ(ShellStatus(r), 130);
        EXPECT_EQ(r.out,
                  "cut.jpg\n0 Good Images. 1 Images would not load. 1 Total Tested Images.\n");
        EXPECT_THAT(r.err, HasSubstr("Stopping: 1 files still being tested"));
        EXPECT_THAT(r.err,
                    ::testing::EndsWith("\nvelbrin-scan: interrupted: 1 of 2 files tested\n"));
    }
}

// Cut-off CMYK and YCCK files fail in the default mode; an inconsistent progression fails
// under --strict with libjpeg's warning; the memory cap says what it allows.
TEST(ScanCliTest, VerboseAddsWhatLibjpegSaidAndWhatTheTestSaw) {
    Tree tree;
    // Five files that fail, or pass, for different reasons. notes.jpg holds only the PNG
    // signature, so its first two bytes are reported as 0x89 0x50.
    tree.File("cmyk.jpg", CutFourComponentJpeg(JpegRecipe::Color::Cmyk))
        .File("notes.jpg", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})
        .File("prog.jpg", InconsistentProgressionJpeg())
        .File("tall.jpg", NoisyJpeg(64, 1024, true))
        .File("ycck.jpg", CutFourComponentJpeg(JpegRecipe::Color::Ycck));
    const std::string fill =
        " (bottom-left pixel has all four components at 128 (the picture is cut off); rows "
        "1–32 of 64 intact, 50 %)";
    // The cap is set so that only tall.jpg exceeds it. libjpeg holds a progressive picture's
    // coefficients as 16-bit values, and 64 * 1024 * 2 bytes is 128 KiB for a full-size component
    // alone, while the 64 by 64 pictures need far less. prog.jpg is the one good file, as its
    // warning does not count here.
    const RunResult plain = RunScan({"-v", "--max-memory", "64K", tree.path()});
    EXPECT_EQ(plain.out,
              "cmyk.jpg: Found a bad one: CMYK.JPG" + fill +
                  "\n"
                  "notes.jpg: JPEG error #53 (Not a JPEG file: starts with 0x89 0x50)\n"
                  "tall.jpg: JPEG error #49 (needs more than the memory limit of 64 KiB set by "
                  "--max-memory)\n"
                  "ycck.jpg: Found a bad one: YCCK.JPG" +
                  fill +
                  "\n"
                  "1 Good Images. 4 Images would not load. 5 Total Tested Images.\n");
    EXPECT_EQ(plain.status, 1);

    // With ample memory tall.jpg becomes the good file, and --strict turns prog.jpg into a
    // failure. The totals are the same as above although two files have changed sides.
    const RunResult strict = RunScan({"-v", "--strict", "--max-memory=1536M", tree.path()});
    EXPECT_EQ(strict.out,
              "cmyk.jpg: Found a bad one: CMYK.JPG" + fill +
                  "\n"
                  "notes.jpg: JPEG error #53 (Not a JPEG file: starts with 0x89 0x50)\n"
                  "prog.jpg: Inconsistent progression sequence for component 0 coefficient 1 "
                  "(none of 64 rows intact, 0 %)\n"
                  "ycck.jpg: Found a bad one: YCCK.JPG" +
                  fill +
                  "\n"
                  "1 Good Images. 4 Images would not load. 5 Total Tested Images.\n");

    const JsonValue doc = ParseJson(RunScan({"--json", "--strict", tree.path()}).out);
    std::map<std::string, std::pair<std::string, std::string>> reasons;
    for (const auto& file : doc["files"].items) {
        // Writing a JSON null as the word "null" keeps it apart from an empty string, which would
        // otherwise compare equal to a missing reason.
        reasons[file["name"].text] = {file["error"].IsNull() ? "null" : file["error"].text,
                                      file["detail"].IsNull() ? "null" : file["detail"].text};
    }
    EXPECT_EQ(reasons["prog.jpg"].first,
              "Inconsistent progression sequence for component 0 coefficient 1");
    // libjpeg's warning is the error itself, so there is no separate detail. tall.jpg has neither
    // field because it also passes without --max-memory.
    EXPECT_EQ(reasons["prog.jpg"].second, "null");
    EXPECT_EQ(reasons["tall.jpg"], std::make_pair(std::string("null"), std::string("null")));
    EXPECT_EQ(reasons["notes.jpg"].second, "Not a JPEG file: starts with 0x89 0x50");
}

// ---- JSON ----------------------------------------------------------------------------------

TEST(ScanCliTest, JsonHoldsEveryFileWhateverBytesItsNameHolds) {
    Tree tree;
    // The names cover valid UTF-8, bytes that are not UTF-8, the quote and backslash that JSON
    // must escape, and control characters. The letters a to f at the front fix the listing order
    // that the expected table follows.
    tree.File("a-good.jpg", GoodJpeg())
        .File("b-caf\xc3\xa9.jpg", GoodJpeg())
        .File("c-bad\xff\xfe.jpg", CutJpeg())
        .File("d-quote\"back\\slash.jpg", Text("not a picture"))
        .File("e-line\nbreak.jpg", GoodJpeg())
        .File("f-tab\tctl\x01.jpg", GoodJpeg());
    // Text-only options make no difference to the JSON.
    const RunResult r = RunScan({"--json", "-v", "--one-line", tree.path()});
    EXPECT_EQ(r.status, 1);
    JsonValue doc;
    ASSERT_NO_THROW(doc = ParseJson(r.out)) << r.out;
    EXPECT_EQ(doc.Keys(), (std::vector<std::string>{"directory", "mask", "files", "good", "failed",
                                                    "tested", "summary"}));
    // The reported directory is resolved, so the expected path has to be made canonical too; a
    // temporary directory reached through a symbolic link would not match otherwise.
    EXPECT_EQ(doc["directory"].text, fs::canonical(tree.path()).string());
    EXPECT_EQ(doc["mask"].text, "*.bmp;*.jpeg;*.jpg");
    struct Expected {
        std::string name;
        bool good;
        std::string error;
        std::string detail;
        double intact = -1;  // -1: null
    };
    const std::vector<Expected> expected = {
        {"a-good.jpg", true, "", ""},
        {"b-caf\xc3\xa9.jpg", true, "", ""},
        {"c-bad\xff\xfe.jpg", false, "Found a bad one: C-BAD\xff\xfe.JPG",
         "bottom-left pixel is mid-gray (the picture is cut off)", 0.25},
        {"d-quote\"back\\slash.jpg", false, kNotJpegError,
         "Not a JPEG file: starts with 0x6e 0x6f"},
        {"e-line\nbreak.jpg", true, "", ""},
        {"f-tab\tctl\x01.jpg", true, "", ""},
    };
    const JsonValue& files = doc["files"];
    ASSERT_EQ(files.kind, JsonValue::Kind::Array);
    ASSERT_EQ(files.items.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const JsonValue& file = files.items[i];
        SCOPED_TRACE(expected[i].name);
        // The five keys are present for good files as well, with null in place of a reason, so a
        // reader can look them up without testing for their presence.
        EXPECT_EQ(file.Keys(),
                  (std::vector<std::string>{"name", "good", "error", "detail", "intact"}));
        EXPECT_EQ(file["name"].text, expected[i].name);
        EXPECT_EQ(file["good"].kind, JsonValue::Kind::Bool);
        EXPECT_EQ(file["good"].boolean, expected[i].good);
        if (expected[i].good) {
            EXPECT_TRUE(file["error"].IsNull());
            EXPECT_TRUE(file["detail"].IsNull());
        } else {
            EXPECT_EQ(file["error"].text, expected[i].error);
            EXPECT_EQ(file["detail"].text, expected[i].detail);
        }
        if (expected[i].intact < 0) {
            EXPECT_TRUE(file["intact"].IsNull());
        } else {
            EXPECT_EQ(file["intact"].kind, JsonValue::Kind::Number);
            // The value is the intact share of the rows: 16 of 64 gives 0.25. A double holds that
            // exactly, so an exact comparison works; a fixture with a share such as 1/3 would need
            // a tolerance.
            EXPECT_EQ(file["intact"].number, expected[i].intact);
        }
    }
    EXPECT_EQ(doc["good"].number, 4);
    EXPECT_EQ(doc["failed"].number, 2);
    EXPECT_EQ(doc["tested"].number, 6);
    EXPECT_EQ(doc["summary"].text,
              "4 Good Images. 2 Images would not load. 6 Total Tested Images.");
    // The escape of a byte that is not UTF-8 is the documented one.
    EXPECT_THAT(r.out, HasSubstr("\"c-bad\\udcff\\udcfe.jpg\""));
}

TEST(ScanCliTest, JsonOfAnEmptyListAndOfFileArguments) {
    Tree tree;
    tree.File("a.jpg", GoodJpeg()).Dir("empty");
    const RunResult empty = RunScan({"--json", tree / "empty"});
    const JsonValue doc = ParseJson(empty.out);
    EXPECT_TRUE(doc["files"].items.empty());
    EXPECT_EQ(doc["tested"].number, 0);
    EXPECT_EQ(empty.status, 0);

    // With only file operands no mask is applied, so it is reported as an empty string, and the
    // directory is the current one. The missing file is an entry with an error, which gives status
    // 1 and not 2.
    const RunResult files = RunScan({"--json", "a.jpg", "gone.jpg"}, {.cwd = tree.path()});
    const JsonValue list = ParseJson(files.out);
    EXPECT_EQ(list["directory"].text, fs::canonical(tree.path()).string());
    EXPECT_EQ(list["mask"].text, "");
    ASSERT_EQ(list["files"].items.size(), 2u);
    EXPECT_EQ(list["files"].items[1]["name"].text, "gone.jpg");
    EXPECT_EQ(list["files"].items[1]["error"].text, "Cannot open file GONE.JPG");
    EXPECT_EQ(files.status, 1);
}

// ---- listing -------------------------------------------------------------------------------

TEST(ScanCliTest, RecursiveScanWalksTheTreeInAStableOrder) {
    Tree tree;
    tree.File("a.jpg", GoodJpeg())
        .File("cut.jpg", CutJpeg())
        .File(".hidden/cut.jpg", CutJpeg())
        .File("alpha/b.jpg", Text("not a picture"))
        .File("jpg-dir/logo.bmp", {})  // passes: the tests see the bare name, as the window would
        .File("Sub/good.jpg", GoodJpeg())
        .File("Sub/cut.jpg", CutJpeg())
        .File("Sub/deeper/y.jpg", CutJpeg())
        .File("Sub/deeper/x.gif", {})
        .File("sub2/z.bmp", {});
    // Following the link would list the files of Sub a second time under "link/", so the total of
    // 8 below also proves that it is not followed.
    fs::create_directory_symlink(tree / "Sub", tree / "link");

    const RunResult flat = RunScan({"-v", tree.path()});
    EXPECT_EQ(flat.out, "cut.jpg: Found a bad one: CUT.JPG" + kCutWhy +
                            "\n"
                            "1 Good Images. 1 Images would not load. 2 Total Tested Images.\n");

    const RunResult r = RunScan({"-r", "-v", tree.path()});
    // A directory's own files come before its subdirectories, and case is ignored, so Sub stands
    // between jpg-dir and sub2. The hidden directory and x.gif are left out. a.jpg, logo.bmp,
    // good.jpg and z.bmp make the four good ones. Reasons use only the last part of the path, as
    // in Y.JPG.
    EXPECT_EQ(r.out, "cut.jpg: Found a bad one: CUT.JPG" + kCutWhy +
                         "\n"
                         "alpha/b.jpg: " +
                         kNotAPicture +
                         "\n"
                         "Sub/cut.jpg: Found a bad one: CUT.JPG" +
                         kCutWhy + "\n" + "Sub/deeper/y.jpg: Found a bad one: Y.JPG" + kCutWhy +
                         "\n" + "4 Good Images. 4 Images would not load. 8 Total Tested Images.\n");
    EXPECT_EQ(r.status, 1);

    const JsonValue doc = ParseJson(RunScan({"--recursive", "--json", tree.path()}).out);
    std::vector<std::string> names;
    for (const auto& file : doc["files"].items) names.push_back(file["name"].text);
    EXPECT_EQ(names, (std::vector<std::string>{"a.jpg", "cut.jpg", "alpha/b.jpg",
                                               "jpg-dir/logo.bmp", "Sub/cut.jpg", "Sub/good.jpg",
                                               "Sub/deeper/y.jpg", "sub2/z.bmp"}));
}

// Permissions bind every user but root: as root, velbrin-scan runs as "nobody".
TEST(ScanCliTest, RecursiveScanReportsASubdirectoryItCannotReadAndGoesOn) {
    std::string why;
    // The result is empty when no such user can be arranged, and why then says what prevented it;
    // the test is skipped because its permissions would have no effect.
    const auto bound = AsUserBoundByPermissions(why);
    if (!bound) GTEST_SKIP() << why;
    Tree tree;
    tree.File("a.jpg", GoodJpeg()).File("locked/b.jpg", CutJpeg()).File("open/c.jpg", CutJpeg());
    // The scan may run as another user, who needs access to the tree. The lock comes after this
    // call so that opening the tree to others cannot undo it.
    OpenToAll(tree.path());
    fs::permissions(tree / "locked", fs::perms::none);
    const RunResult r = RunScan({"-r", tree.path()}, *bound);
    // The permissions are restored before the checks, so the directory can be entered and removed
    // again whatever the expectations below find.
    fs::permissions(tree / "locked", fs::perms::owner_all);
    EXPECT_EQ(r.out,
              "open/c.jpg\n1 Good Images. 1 Images would not load. 2 Total Tested Images.\n");
    EXPECT_EQ(r.err, "velbrin-scan: locked: File access denied.\n");
    // An unreadable directory gives status 2 even though open/c.jpg failed too, which alone would
    // give 1. The results of the readable part are printed all the same.
    EXPECT_EQ(r.status, 2);
}

TEST(ScanCliTest, FileArgumentsAreTestedInTheOrderGiven) {
    Tree tree;
    FillUsual(tree);
    // Files named outright are tested whether or not the default mask would list them, so logo.gif
    // appears and fails on its extension. Names are printed as they were given, here with their
    // full path.
    const RunResult r = RunScan({"-v", tree / "text.jpg", tree / "a.jpg", tree / "gone.jpg",
                                 tree / "logo.gif", tree / "cut.jpg"});
    EXPECT_EQ(r.out, tree / "text.jpg" + ": " + kNotJpegText + "\n" + tree / "gone.jpg" +
                         ": Cannot open file GONE.JPG\n" + tree / "logo.gif" +
                         ": Unknown picture file extension (.GIF)\n" + tree / "cut.jpg" +
                         ": Found a bad one: CUT.JPG" + kCutWhy +
                         "\n"
                         "1 Good Images. 4 Images would not load. 5 Total Tested Images.\n");
    EXPECT_EQ(r.status, 1);

    const RunResult relative = RunScan({"cut.jpg", "B.jpeg"}, {.cwd = tree.path()});
    EXPECT_EQ(relative.out,
              "cut.jpg\n1 Good Images. 1 Images would not load. 2 Total Tested Images.\n");
    const RunResult good = RunScan({"a.jpg"}, {.cwd = tree.path()});
    EXPECT_EQ(good.out, "1 Good Images. 0 Images would not load. 1 Total Tested Images.\n");
    EXPECT_EQ(good.status, 0);
}

TEST(ScanCliTest, FilesAndDirectoriesAreScannedTogetherInTheOrderGiven) {
    Tree tree;
    tree.File("a.jpg", Text("not a picture"))
        .File("b.jpg", CutJpeg())
        .File("sub/c.jpg", CutJpeg())
        .File("sub/good.jpg", GoodJpeg())
        .File("sub/deeper/d.jpg", Text("not a picture"))
        .Dir("empty");
    // Both runs below reach the same totals with different files. The first tests a, sub/c,
    // sub/good, b and the missing gone.jpg; the second swaps gone.jpg for sub/deeper/d.jpg, which
    // -r finds. sub/good.jpg is the one good file each time.
    const std::string summary = "1 Good Images. 4 Images would not load. 5 Total Tested Images.\n";
    const RunResult r = RunScan({"-v", "a.jpg", "sub", "b.jpg", "gone.jpg"}, {.cwd = tree.path()});
    EXPECT_EQ(r.out, "a.jpg: " + kNotJpegError +
                         " (Not a JPEG file: starts with 0x6e 0x6f)\n"
                         "sub/c.jpg: Found a bad one: C.JPG" +
                         kCutDetail +
                         "\n"
                         "b.jpg: Found a bad one: B.JPG" +
                         kCutDetail +
                         "\n"
                         "gone.jpg: Cannot open file GONE.JPG\n" +
                         summary);
    // A missing file named among other operands is reported twice over: as a message on stderr and
    // as a failed entry on stdout. The run then ends with 1, the status of a failed file.
    EXPECT_EQ(r.err, "velbrin-scan: gone.jpg: File not found.\n");
    EXPECT_EQ(r.status, 1);

    // -r, a trailing "/", an absolute path, and the same bytes for any number of workers.
    const std::vector<std::string> args = {"-r", "a.jpg", "sub/", tree / "b.jpg", "empty"};
    const RunResult recursive = RunScan(args, {.cwd = tree.path()});
    EXPECT_EQ(recursive.out,
              "a.jpg\nsub/c.jpg\nsub/deeper/d.jpg\n" + tree / "b.jpg" + "\n" + summary);
    EXPECT_EQ(recursive.err, "velbrin-scan: no file matched *.bmp;*.jpeg;*.jpg in empty\n");
    for (const char* jobs : {"-j1", "-j3"}) {
        std::vector<std::string> withJobs = args;
        // The option goes in front so that the operands keep their order, which decides the order
        // of the output.
        withJobs.insert(withJobs.begin(), jobs);
        EXPECT_EQ(RunScan(withJobs, {.cwd = tree.path()}).out, recursive.out) << jobs;
    }

    // JSON: the current directory, the mask of the DIR operands, each name as reported.
    const JsonValue doc = ParseJson(RunScan({"--json", "sub", "a.jpg"}, {.cwd = tree.path()}).out);
    EXPECT_EQ(doc["directory"].text, fs::canonical(tree.path()).string());
    EXPECT_EQ(doc["mask"].text, "*.bmp;*.jpeg;*.jpg");
    std::vector<std::string> names;
    for (const auto& file : doc["files"].items) names.push_back(file["name"].text);
    EXPECT_EQ(names, (std::vector<std::string>{"sub/c.jpg", "sub/good.jpg", "a.jpg"}));
}

TEST(ScanCliTest, ADirectoryOperandThatCannotBeReadAmongSeveralIsNamedAndTheRestScanned) {
    Tree tree;
    tree.File("a.jpg", CutJpeg()).File("open/b.jpg", CutJpeg());
    // Nothing named "plain" exists, so the operand cannot be told to be a directory. It is treated
    // as a missing file, listed in its place and counted among the three failures.
    const RunResult r = RunScan({"a.jpg", "plain/nothing", "open"}, {.cwd = tree.path()});
    EXPECT_EQ(r.out,
              "a.jpg\nplain/nothing\nopen/b.jpg\n"
              "0 Good Images. 3 Images would not load. 3 Total Tested Images.\n");
    EXPECT_EQ(r.err, "velbrin-scan: plain/nothing: File not found.\n");
    // Permissions bind every user but root: as root, velbrin-scan runs as "nobody".
    std::string why;
    const auto bound = AsUserBoundByPermissions(why, {.cwd = tree.path()});
    if (!bound) GTEST_SKIP() << why;
    tree.Dir("locked");
    OpenToAll(tree.path());
    fs::permissions(tree / "locked", fs::perms::none);
    // Unlike the missing path, a directory that exists but cannot be read adds no entry: only two
    // files are counted. It is named on stderr and raises the status to 2.
    const RunResult locked = RunScan({"a.jpg", "locked", "open"}, *bound);
    fs::permissions(tree / "locked", fs::perms::owner_all);
    EXPECT_EQ(
        locked.out,
        "a.jpg\nopen/b.jpg\n0 Good Images. 2 Images would not load. 2 Total Tested Images.\n");
    EXPECT_EQ(locked.err, "velbrin-scan: locked: File access denied.\n");
    EXPECT_EQ(locked.status, 2);
}

TEST(ScanCliTest, AMaskThatListsNothingIsSaidOnStderrAndExitsZero) {
    Tree tree;
    FillUsual(tree);
    const std::string none = "0 Good Images. 0 Images would not load. 0 Total Tested Images.\n";
    // An empty mask matches nothing instead of falling back to the default. The message shows it
    // as '' because an empty mask would otherwise be invisible in the text.
    const RunResult empty = RunScan({"--mask", "", tree.path()});
    EXPECT_EQ(empty.out, none);
    EXPECT_EQ(empty.err, "velbrin-scan: no file matched '' in " + tree.path() + "\n");
    EXPECT_EQ(empty.status, 0);
    // Without an operand the scan uses the current directory, which the message calls "." rather
    // than by its full path.
    const RunResult png = RunScan({"-r", "--mask=*.png"}, {.cwd = tree.path()});
    EXPECT_EQ(png.out, none);
    EXPECT_EQ(png.err, "velbrin-scan: no file matched *.png in .\n");
    EXPECT_EQ(png.status, 0);
    // JSON stays one object on stdout.
    const RunResult json = RunScan({"--json", "--mask=*.png", tree.path()});
    EXPECT_EQ(ParseJson(json.out)["tested"].number, 0);
    EXPECT_THAT(json.err, HasSubstr("no file matched *.png in "));
}

TEST(ScanCliTest, StderrNamesAreQuotedToo) {
    Tree tree;
    tree.File("a.jpg", GoodJpeg());
    const RunResult r = RunScan({"a.jpg", "gone\x1b[2J.jpg"}, {.cwd = tree.path()});
    EXPECT_EQ(r.err, "velbrin-scan: $'gone\\033[2J.jpg': File not found.\n");
    EXPECT_EQ(r.out,
              "$'gone\\033[2J.jpg'\n"
              "1 Good Images. 1 Images would not load. 2 Total Tested Images.\n");
    // A missing path as the sole operand leaves nothing to scan, so the status is 2, whereas in
    // the run above a missing name beside a good file is only a failed entry.
    const RunResult dir = RunScan({"no\nsuch"}, {.cwd = tree.path()});
    EXPECT_EQ(dir.err, "velbrin-scan: $'no\\nsuch': File not found.\n");
    EXPECT_EQ(dir.status, 2);
}

// ---- exit status 2 -------------------------------------------------------------------------

TEST(ScanCliTest, AMissingDirectoryExitsTwoWithItsIoErrorText) {
    Tree tree;
    for (const bool json : {false, true}) {
        std::vector<std::string> args = {tree / "missing"};
        // The same error is expected with --json: stdout stays empty rather than holding an object
        // without files, so the exit status and stderr have to be checked before parsing.
        if (json) args.insert(args.begin(), "--json");
        const RunResult r = RunScan(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_THAT(r.out, IsEmpty());
        EXPECT_EQ(r.err, "velbrin-scan: " + tree / "missing" + ": File not found.\n");
    }
    // "plain" is a file, so "plain/sub" fails because a part of the path is not a directory. That
    // is a different system error from a missing entry, and it has its own text.
    tree.File("plain", Text("x"));
    const RunResult notDir = RunScan({"-r", tree / "plain/sub"});
    EXPECT_EQ(notDir.status, 2);
    EXPECT_THAT(notDir.err, HasSubstr("Invalid filename."));
}

TEST(ScanCliTest, UsageErrorsExitTwoWithNothingOnStdout) {
    Tree tree;
    FillUsual(tree);
    tree.Dir("other");
    // The cases are unknown options, values that are missing, malformed, out of range or not
    // accepted, and pairs that contradict each other. -0 excludes --json, -v and --one-line
    // because its output is bare names with zero bytes between them.
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"-x"},
        {"-j", "0"},
        {"-j", "many"},
        {"--jobs=99999"},
        {"--mask"},
        {"--json=yes"},
        {"--max-memory", "lots"},
        {"--strict", "--load-only"},
        {"-0", "--json"},
        {"--null", "-v"},
        {"-0", "--one-line"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const RunResult r = RunScan(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_THAT(r.out, IsEmpty());
        EXPECT_THAT(r.err, StartsWith("velbrin-scan: "));
        EXPECT_THAT(r.err, HasSubstr("--help"));
    }
}

// --help is short and fits 80 columns; the manual has the rest.
TEST(ScanCliTest, HelpAndVersion) {
    const RunResult help = RunScan({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, StartsWith("Usage: velbrin-scan [OPTION]... [FILE|DIR]...\n"));
    EXPECT_THAT(help.out, HasSubstr("--max-memory"));
    EXPECT_THAT(help.out, HasSubstr("man velbrin-scan"));
    size_t lines = 0;
    // Walks the text line by line; begin moves past each newline, so the loop ends only if the
    // last line is terminated too. The ASSERT stops the test before npos could be used as a
    // length.
    for (size_t begin = 0, end; begin < help.out.size(); begin = end + 1, ++lines) {
        end = help.out.find('\n', begin);
        ASSERT_NE(end, std::string::npos) << "no newline at the end";
        const std::string line = help.out.substr(begin, end - begin);
        EXPECT_LE(line.size(), 80u) << line;
        // Restricting the text to printable ASCII also rules out tabs and multi-byte characters,
        // so the byte count above equals the number of columns.
        EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) {
            return c >= ' ' && c < 127;
        })) << line;
    }
    EXPECT_LT(lines, 60u);
    const RunResult version = RunScan({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_THAT(version.out, StartsWith("velbrin-scan "));
}

// ---- workers, progress, and the directory left alone ---------------------------------------

TEST(ScanCliTest, OutputIsTheSameForAnyNumberOfWorkers) {
    Tree tree;
    // A large picture first, so that the workers after it finish well before it.
    tree.File("0-large.jpg", NoisyJpeg(640, 480, true));
    std::string expected;
    // good starts at 1 for 0-large.jpg, which is already in the tree. The loop adds ten files of
    // each kind, so the end is 21 good and 20 failed out of 41.
    int good = 1, failed = 0;
    for (int i = 0; i < 40; ++i) {
        const std::string stem = "f" + std::string(i < 10 ? "0" : "") + std::to_string(i);
        switch (i % 4) {
            case 0:
                tree.File(stem + ".jpg", CutJpeg());
                expected +=
                    stem + ".jpg: Found a bad one: F" + stem.substr(1) + ".JPG" + kCutWhy + "\n";
                ++failed;
                break;
            case 1:
                tree.File(stem + ".jpg", Text("not a picture"));
                expected += stem + ".jpg: " + kNotAPicture + "\n";
                ++failed;
                break;
            case 2:
                tree.File(stem + ".bmp", {});
                ++good;
                break;
            default:
                tree.File(stem + ".jpeg", GoodJpeg());
                ++good;
        }
    }
    expected += std::to_string(good) + " Good Images. " + std::to_string(failed) +
                " Images would not load. " + std::to_string(good + failed) +
                " Total Tested Images.\n";

    // The single-worker run is checked against text built by hand, and the parallel runs are then
    // compared with it. Without the first check, runs that were wrong in the same way would still
    // agree.
    const RunResult one = RunScan({"-v", "-j", "1", tree.path()});
    EXPECT_EQ(one.out, expected);
    for (const char* jobs : {"-j2", "-j3", "-j4", "-j16"}) {
        SCOPED_TRACE(jobs);
        const RunResult many = RunScan({"-v", jobs, tree.path()});
        EXPECT_EQ(many.out, one.out);
        EXPECT_EQ(many.status, one.status);
    }
    EXPECT_EQ(RunScan({"--json", "-j", "4", tree.path()}).out,
              RunScan({"--json", "-j", "1", tree.path()}).out);
    // The first run leaves the number of workers to the program, so its default is held to the
    // same output as one worker.
    EXPECT_EQ(RunScan({"--one-line", tree.path()}).out,
              RunScan({"--one-line", "-j1", tree.path()}).out);
}

TEST(ScanCliTest, ProgressGoesToStderrOnlyOnATerminalOrWhenAsked) {
    Tree tree;
    FillUsual(tree);
    const std::string results =
        "cut.jpg\ntext.jpg\n3 Good Images. 2 Images would not load. 5 Total Tested Images.\n";

    const RunResult piped = RunScan({tree.path()});
    EXPECT_EQ(piped.out, results);
    EXPECT_THAT(piped.err, IsEmpty());

    const RunResult asked = RunScan({"--progress", tree.path()});
    EXPECT_EQ(asked.out, results);
    EXPECT_THAT(asked.err, HasSubstr("5/5 files"));
    EXPECT_THAT(asked.err, ::testing::EndsWith("\n"));

    // Stderr is a terminal here, which turns progress on without the option. Only "/5 files" is
    // matched, so the test does not depend on which counts were drawn.
    const RunResult terminal = RunScan({tree.path()}, {.cwd = {}, .stderrOnTerminal = true});
    EXPECT_EQ(terminal.out, results);
    EXPECT_THAT(terminal.err, HasSubstr("/5 files"));
    EXPECT_EQ(terminal.status, 1);

    // --no-progress wins over the terminal, and stdout is the same in all four runs.
    const RunResult silenced =
        RunScan({"--no-progress", tree.path()}, {.cwd = {}, .stderrOnTerminal = true});
    EXPECT_EQ(silenced.out, results);
    EXPECT_THAT(silenced.err, IsEmpty());
}

// Everything about the entries of a tree that a write would change.
std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> entries;
    const auto add = [&](const fs::path& p) {
        // lstat describes a symbolic link itself and not its target. The access time is left out
        // because merely reading a file may change it; the change time is included because it
        // moves even when a write is followed by resetting the modification time.
        struct stat st {};
        ::lstat(p.c_str(), &st);
        entries[p.string()] =
            std::to_string(st.st_size) + " " + std::to_string(st.st_mode) + " " +
            std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
            std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
    };
    // The iterator below does not yield the root, so it is added by hand. A file created and
    // deleted again in the root leaves no entry but does change the root's own times.
    add(root);
    for (const auto& entry : fs::recursive_directory_iterator(root)) add(entry.path());
    return entries;
}

TEST(ScanCliTest, NothingIsWrittenToTheScannedDirectory) {
    Tree tree;
    FillUsual(tree);
    tree.File("sub/cutprog.jpg", CutProgressiveJpeg()).File("sub/extra.jpg", ExtraneousBytesJpeg());
    const auto before = Snapshot(tree.path());
    // Between them the runs cover strict decoding, JSON, progress, a mask that lists everything,
    // load-only and several workers.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"-r", "--strict", "--json", tree.path()},
             {"-r", "-v", "--progress", "--mask", "*", tree.path()},
             {"--load-only", "-j", "4", tree.path()},
         }) {
        RunScan(args);
        // The second run has the tree as its current directory, so a file dropped by relative name
        // would also show up in the snapshot.
        RunScan(args, {.cwd = tree.path()});
    }
    EXPECT_EQ(Snapshot(tree.path()), before);
}

}  // namespace
}  // namespace velbrin::testing
