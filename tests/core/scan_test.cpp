/*
 * Checks the scan over a list of picture files and the verdict on a single file. The first tests
 * drive BadImageScan with fakes: FakeChecker decides by name which files fail, and the tests read
 * back the results text, the summary message and the order of the calls. One test then runs the
 * real CoreFileChecker over files in a temporary directory. The rest builds JPEG bytes, damages
 * them at one exact place, writes them out and compares what TestFile reports with a table. A last
 * test decodes some of the same bytes with libjpeg alone, which proves that the fixtures raise the
 * warnings they are built for.
 */
#include "check/scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/errors.h"
#include "jpeg/jpeg_complete.h"
#include "jpeg/jpeg_reader.h"
#include "support/jpeg_builder.h"
#include "support/picture_builders.h"
#include "support/scan_fakes.h"

extern "C" {
// jpeglib.h first: it brings jconfig.h, which jerror.h depends on.
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
}

namespace velbrin {
namespace {

using ::testing::ElementsAre;

using testing::FakeList;
using testing::FakeMessages;

// Verdicts by upper-case name: what the load test and the completeness test say.
class FakeChecker : public IFileChecker {
public:
    // Entries in the three sets must be upper case, because they are compared with the target's
    // name as the scan passes it: "c.gif" here would match nothing and the file would pass.
    std::set<std::string> unloadable;
    std::set<std::string> incomplete;
    std::set<std::string> completenessThrows;
    // The first two lists hold upper-case names, while openedPaths keeps the spelling of the list,
    // such as "c.gif".
    std::vector<std::string> loaded, jpegTested, openedPaths;

    // Records the call before it throws, so loaded and openedPaths hold every attempt, failed ones
    // included.
    void LoadPicture(const TestTarget& t) override {
        loaded.push_back(t.name);
        openedPaths.push_back(t.path);
        if (unloadable.count(t.name)) throw EInvalidGraphic("no");
    }
    // Has three outcomes: a throw, false for an incomplete file, and true for any name in neither
    // set. The call is recorded first here as well.
    bool IsJpegComplete(const TestTarget& t) override {
        jpegTested.push_back(t.name);
        if (completenessThrows.count(t.name)) throw EJPEG("JPEG error #1");
        return incomplete.count(t.name) == 0;
    }
};

TEST(ScanTest, EmptyListClearsResultsAndReportsZeros) {
    FakeList list({});
    StringTextBox results;
    // Text already in the box must go even when there is nothing to test.
    results.SetText("typed by the user\r\n");
    FakeMessages messages;
    FakeChecker checker;
    const ScanCounts counts = BadImageScan(list, false, results, messages, checker);
    EXPECT_EQ(results.Text(), "");
    EXPECT_THAT(messages.shown,
                ElementsAre("0 Good Images. 0 Images would not load. 0 Total Tested Images."));
    EXPECT_EQ(counts.tested, 0);
}

TEST(ScanTest, NoSelectionTestsEveryItemInListOrder) {
    FakeList list({"a.bmp", "b.jpg", "c.gif", "d.ico"});
    StringTextBox results;
    FakeMessages messages;
    FakeChecker checker;
    // C.GIF is the only failure, and B.JPG the only name that leads to the completeness test, so
    // the summary must add up as 3 good + 1 failed = 4 tested.
    checker.unloadable = {"C.GIF"};
    BadImageScan(list, false, results, messages, checker);
    EXPECT_THAT(checker.loaded, ElementsAre("A.BMP", "B.JPG", "C.GIF", "D.ICO"));
    EXPECT_THAT(checker.openedPaths, ElementsAre("a.bmp", "b.jpg", "c.gif", "d.ico"));
    EXPECT_THAT(checker.jpegTested, ElementsAre("B.JPG"));
    EXPECT_EQ(results.Text(), "c.gif\r\n");
    EXPECT_THAT(messages.shown,
                ElementsAre("3 Good Images. 1 Images would not load. 4 Total Tested Images."));
}

TEST(ScanTest, OnlySelectedItemsAreTested) {
    std::vector<std::string> names;
    for (int i = 0; i < 10; ++i) names.push_back("f" + std::to_string(i) + ".gif");
    // The selection is given as 5, 2 but runs as 2, 5: the order of the list decides.
    FakeList list(names, {5, 2});
    StringTextBox results;
    FakeMessages messages;
    FakeChecker checker;
    // F3.GIF would fail too but is not selected, so a scan that strayed beyond the selection would
    // show it in both loaded and the results.
    checker.unloadable = {"F2.GIF", "F5.GIF", "F3.GIF"};
    const ScanCounts counts = BadImageScan(list, false, results, messages, checker);
    EXPECT_THAT(checker.loaded, ElementsAre("F2.GIF", "F5.GIF"));
    EXPECT_EQ(results.Text(), "f2.gif\r\nf5.gif\r\n");
    EXPECT_EQ(counts.tested, 2);
    EXPECT_EQ(counts.failed, 2);
    EXPECT_EQ(counts.good, 0);
}

// One form of the results text. With oneLine each name ends with a semicolon, the last one
// included; without it each ends with CR LF.
struct ResultsCase {
    bool oneLine;
    std::string expected;
};

class ScanResultsTest : public ::testing::TestWithParam<ResultsCase> {};

TEST_P(ScanResultsTest, FailedNamesAreRecordedAsListed) {
    FakeList list({"one.jpg", "ok.bmp", "two.bmp", "six.gif"});
    StringTextBox results;
    results.SetText("old\r\n");
    FakeMessages messages;
    FakeChecker checker;
    // ONE.JPG loads and fails only the completeness test, the other two fail the load. The summary
    // does not tell them apart: 1 + 2 = 3 images that "would not load".
    checker.incomplete = {"ONE.JPG"};
    checker.unloadable = {"TWO.BMP", "SIX.GIF"};
    BadImageScan(list, GetParam().oneLine, results, messages, checker);
    EXPECT_EQ(results.Text(), GetParam().expected);
    EXPECT_THAT(messages.shown,
                ElementsAre("1 Good Images. 3 Images would not load. 4 Total Tested Images."));
}

INSTANTIATE_TEST_SUITE_P(Forms, ScanResultsTest,
                         ::testing::Values(ResultsCase{true, "one.jpg;two.bmp;six.gif;"},
                                           ResultsCase{false, "one.jpg\r\ntwo.bmp\r\nsix.gif\r\n"}),
                         [](const auto& caseInfo) {
                             // GoogleTest builds the test name from this text, so it may hold only
                             // letters, digits and underscores and must differ between the cases.
                             return caseInfo.param.oneLine ? "OneLine" : "Lines";
                         });

TEST(ScanTest, JpegTestFollowsNameAnywhereAndOnlyAfterALoad) {
    // The name alone leads to the completeness test: jpg-logo.bmp qualifies in spite of its
    // extension, and MyJpegs.gif with JPEG in place of JPG.
    FakeList list({"jpg-logo.bmp", "MyJpegs.gif", "x.jpe", "y.jfif", "bad.jpg", "été.jpg"});
    StringTextBox results;
    FakeMessages messages;
    FakeChecker checker;
    // These three fail at the load, so they must be missing from jpegTested although BAD.JPG has a
    // name that qualifies.
    checker.unloadable = {"BAD.JPG", "X.JPE", "Y.JFIF"};
    // An exception from the completeness test fails this one file only: it is listed, and the scan
    // goes on to the four files after it.
    checker.completenessThrows = {"MYJPEGS.GIF"};
    BadImageScan(list, false, results, messages, checker);
    // Non-ASCII letters stay as they are in the upper-case name.
    EXPECT_THAT(checker.jpegTested,
                ElementsAre("JPG-LOGO.BMP", "MYJPEGS.GIF", "\xc3\xa9T\xc3\xa9.JPG"));
    EXPECT_EQ(results.Text(), "MyJpegs.gif\r\nx.jpe\r\ny.jfif\r\nbad.jpg\r\n");
}

TEST(ScanTest, IncompleteJpegRaisesFoundABadOne) {
    FakeChecker checker;
    checker.incomplete = {"PHOTO.JPG"};
    // ThrowsMessage checks the exception type and the whole text. The name in the text is upper
    // case although the caller passed "photo.jpg".
    EXPECT_THAT(
        [&] { TestListedFile("photo.jpg", checker); },
        ::testing::ThrowsMessage<ECheckFailure>(::testing::StrEq("Found a bad one: PHOTO.JPG")));
}

class ThrowingResults : public StringTextBox {
public:
    // A failure of the output, not of a picture, so the scan must not book it as one more bad file
    // and carry on.
    void AppendLine(const std::string&) override { throw std::runtime_error("sink broke"); }
};

TEST(ScanTest, ErrorsOfTheSinksEndTheScanWithoutSummary) {
    FakeList list({"a.gif", "b.gif"});
    ThrowingResults results;
    FakeMessages messages;
    FakeChecker checker;
    // One file has to fail, since the results box is written to only for failures. B.GIF is then
    // never loaded, which shows that the exception left the loop at once.
    checker.unloadable = {"A.GIF"};
    EXPECT_THROW(BadImageScan(list, false, results, messages, checker), std::runtime_error);
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_THAT(checker.loaded, ElementsAre("A.GIF"));
}

// The real tests over files in the current directory.
TEST(ScanTest, RealFilesWithTheCoreChecker) {
    testing::TempDir dir;
    testing::WriteFile(dir / "photo.jpg", testing::SolidJpeg(8, 8, {255, 255, 255}));
    // Gray 128 is also what decoding leaves where data is missing, so this picture fails the
    // completeness test. Its height of 9, against 8 for photo.jpg, tells the two apart in the
    // holder at the end.
    testing::WriteFile(dir / "gray.JPG", testing::SolidJpeg(8, 9, {128, 128, 128}));
    testing::WriteFile(dir / "empty.jpg", {});
    // JPEG bytes under a .gif name: the load goes by the extension and fails, whatever the
    // contents are.
    testing::WriteFile(dir / "bee.gif", testing::SolidJpeg(8, 8, {255, 255, 255}));
    // The list holds bare names, which resolve only while this directory is current. Being
    // declared after dir, the object is destroyed before it.
    testing::ScopedCurrentDir cwd(dir.path());
    FakeList list({"photo.jpg", "gray.JPG", "empty.jpg", "bee.gif"});
    StringTextBox results;
    FakeMessages messages;
    // The checker loads into this holder, so the test can see what the scan left there. It must
    // outlive the checker.
    TPicture holder;
    CoreFileChecker checker(holder);
    BadImageScan(list, true, results, messages, checker);
    EXPECT_EQ(results.Text(), "gray.JPG;empty.jpg;bee.gif;");
    EXPECT_THAT(messages.shown,
                ElementsAre("1 Good Images. 3 Images would not load. 4 Total Tested Images."));
    // The empty JPEG loaded last, although the completeness test then failed it.
    ASSERT_NE(holder.Graphic(), nullptr);
    // bee.gif was tried after the empty file; its failed load left the holder as it was.
    EXPECT_TRUE(holder.Graphic()->Empty());
    // A file that loads but is cut off keeps its picture in the holder.
    FakeList grayOnly({"photo.jpg", "gray.JPG"});
    BadImageScan(grayOnly, false, results, messages, checker);
    EXPECT_EQ(results.Text(), "gray.JPG\r\n");
    EXPECT_EQ(holder.Graphic()->Height(), 9);
}

// ---- one file's verdict, as velbrin-scan and other front ends report it ---------------------

namespace verdicts {

using testing::EncodeJpeg;
using testing::FindMarker;
using testing::JpegRecipe;
using testing::Rgb;

// Replaces whatever pixel source the recipe carries. Noise compresses badly, which leaves plenty
// of entropy-coded data to cut into or alter.
std::vector<uint8_t> Noisy(JpegRecipe recipe) {
    recipe.pixel = testing::NoisePixels();
    return EncodeJpeg(recipe);
}

// Where the entropy-coded data of the scan whose header starts at `sos` begins.
size_t ScanData(const std::vector<uint8_t>& jpeg, size_t sos) {
    // The big-endian length counts its own two bytes but not the two of the marker, hence the 2. A
    // scan header for three components has length 12 (00 0C), so its data starts at sos + 14.
    // Callers also count back from the result: Se is at -2, Ah/Al at -1.
    return sos + 2 + (static_cast<size_t>(jpeg[sos + 2]) << 8 | jpeg[sos + 3]);
}

std::vector<uint8_t> CutHalfway(std::vector<uint8_t> jpeg) {
    // Only the entropy-coded data is halved, so all headers stay whole and the file still loads.
    // With data at 600 in a file of 1000 bytes, the cut falls at 600 + 400 / 2 = 800.
    const size_t data = ScanData(jpeg, FindMarker(jpeg, 0xDA));
    jpeg.resize(data + (jpeg.size() - data) / 2);
    return jpeg;
}

// A progressive picture whose second scan, the first of the AC coefficients 1 to 5 of the
// luminance, claims to refine bits that no scan before it sent (Ah 3 for Al 2): libjpeg warns
// that the scans no longer build a picture, and decodes on.
std::vector<uint8_t> InconsistentProgression() {
    auto jpeg = Noisy({.width = 64, .height = 64, .progressive = true});
    // The inner search finds the first scan header; starting two bytes past it keeps the outer one
    // from finding the same marker again.
    const size_t second = FindMarker(jpeg, 0xDA, FindMarker(jpeg, 0xDA) + 2);
    const size_t ahAl = ScanData(jpeg, second) - 1;
    // The high four bits are Ah and the low four Al, so going from 0x02 to 0x32 changes Ah alone.
    // ASSERT_EQ cannot be used in a function that returns a value, so the edit goes ahead even if
    // this check fails.
    EXPECT_EQ(jpeg[ahAl], 0x02) << "the second scan is not the one libjpeg's script writes";
    jpeg[ahAl] = 0x32;
    return jpeg;
}

// A progressive picture cut off in its fifth scan: every block has its first coefficients.
std::vector<uint8_t> CutInTheFifthScan() {
    auto jpeg = Noisy({.width = 64, .height = 64, .progressive = true});
    size_t sos = 0;
    // The first search starts at 0 and each later one two bytes past the header just found, so
    // after five rounds sos is at the fifth scan.
    for (int scan = 0; scan < 5; ++scan) sos = FindMarker(jpeg, 0xDA, scan == 0 ? 0 : sos + 2);
    // Ten bytes of data let the decoder enter the scan and then run out of input. The four scans
    // before it are whole, so the bottom-left pixel is not left mid-gray, and only the strict
    // settings fail the file.
    jpeg.resize(ScanData(jpeg, sos) + 10);
    return jpeg;
}

// A baseline picture with restart markers whose first marker names the wrong interval.
std::vector<uint8_t> WrongRestartMarker() {
    auto jpeg = Noisy({.width = 64, .height = 64, .restartRows = 1});
    // Searching from the scan data on keeps an FF D0 that happens to sit in a header table from
    // matching. Inside the data, an FF that starts no marker is followed by 00.
    const size_t rst0 = FindMarker(jpeg, 0xD0, ScanData(jpeg, FindMarker(jpeg, 0xDA)));
    jpeg[rst0 + 1] = 0xD1;
    return jpeg;
}

// Warnings that mean no damage.
std::vector<uint8_t> StrayBytesBeforeATable() {
    auto jpeg = Noisy({.width = 32, .height = 32});
    const size_t dqt = FindMarker(jpeg, 0xDB);
    // None of the three bytes is FF, so libjpeg skips them on its way to the next marker, warns,
    // and reads the table as usual.
    jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(dqt), {0x00, 0x12, 0x34});
    return jpeg;
}

// Ss, Se, Ah and Al all zero in a baseline scan header, as some old writers left them.
std::vector<uint8_t> ZeroScanParameters() {
    auto jpeg = Noisy({.width = 32, .height = 32});
    const size_t data = ScanData(jpeg, FindMarker(jpeg, 0xDA));
    // A baseline scan covers coefficients 0 to 63, so libjpeg expects 63 here. It warns about any
    // other value and decodes the full range all the same.
    jpeg[data - 2] = 0;  // Se; Ss and Ah/Al are zero already
    return jpeg;
}

std::vector<uint8_t> UnknownAdobeTransform() {
    auto jpeg = Noisy({.width = 32, .height = 32, .color = JpegRecipe::Color::Cmyk, .k = 40});
    const size_t app14 = FindMarker(jpeg, 0xEE);
    // Marker and length take 4 bytes, then "Adobe" 5, the version 2 and the flags 2 + 2, which
    // makes 11. With four components libjpeg knows 0 and 2; for 7 it warns and assumes YCCK.
    jpeg[app14 + 4 + 11] = 7;  // the transform byte, after "Adobe", version and two flag words
    return jpeg;
}

std::vector<uint8_t> ProgressiveTallPicture() {
    // libjpeg keeps the coefficients of a progressive picture in memory across its scans. At two
    // bytes each, one full-size component takes 64 * 1024 * 2 = 128 KiB: over the 64 KiB cap and
    // far below the 64 MiB cap of the two cases that use this picture.
    return Noisy({.width = 64, .height = 1024, .progressive = true});
}

}  // namespace verdicts

// One row of the table. Since bytes is a function, the picture is built inside the running test
// and not at registration, and a failed check in a fixture counts against that test. An expected
// verdict of {} stands for a file that passes.
struct VerdictCase {
    const char* name;
    std::string file;
    std::function<std::vector<uint8_t>()> bytes;
    FileTestSettings settings;
    FileVerdict expected;
};

// GoogleTest prints the parameter of a failing test; without this operator it would dump the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& out, const VerdictCase& c) { return out << c.name; }

class FileVerdictTest : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(FileVerdictTest, ErrorIsTheSystemsOwnTextAndDetailSaysWhy) {
    const VerdictCase& c = GetParam();
    testing::TempDir dir;
    testing::WriteFile(dir / c.file, c.bytes());
    // The name is passed apart from the path, so the error can say "CUT.JPG" without the temporary
    // directory.
    const FileVerdict v = TestFile(c.file, dir / c.file, c.settings);
    EXPECT_EQ(v.good, c.expected.good);
    EXPECT_EQ(v.error, c.expected.error);
    EXPECT_EQ(v.detail, c.expected.detail);
}

const FileTestSettings kDefault{};
const FileTestSettings kStrict{.loadOnly = false, .strict = true, .limits = {}};
// Skips the completeness test: the cut file that fails under kDefault passes with these settings.
const FileTestSettings kLoadOnly{.loadOnly = true, .strict = false, .limits = {}};
const std::string kMidGray = "bottom-left pixel is mid-gray (the picture is cut off)";

INSTANTIATE_TEST_SUITE_P(
    Files, FileVerdictTest,
    ::testing::Values(
        VerdictCase{"Good", "a.jpg", [] { return verdicts::Noisy({}); }, kStrict, {}},
        VerdictCase{
            "CutOff",
            "cut.jpg",
            [] { return verdicts::CutHalfway(verdicts::Noisy({.width = 64, .height = 64})); },
            kDefault,
            {false, "Found a bad one: CUT.JPG", kMidGray}},
        VerdictCase{
            "CutOffLoadOnly",
            "cut.jpg",
            [] { return verdicts::CutHalfway(verdicts::Noisy({.width = 64, .height = 64})); },
            kLoadOnly,
            {}},
        VerdictCase{
            "CutOffCmyk",
            "cmyk.jpeg",
            [] {
                // Four-component pictures have a rule and wording of their own: all four
                // components at 128, not the mid-gray of kMidGray.
                return verdicts::CutHalfway(verdicts::Noisy(
                    {.width = 64, .height = 64, .color = testing::JpegRecipe::Color::Cmyk}));
            },
            kDefault,
            {false, "Found a bad one: CMYK.JPEG",
             "bottom-left pixel has all four components at 128 (the picture is cut off)"}},
        VerdictCase{
            "CutOffYcck",
            "ycck.jpg",
            [] {
                return verdicts::CutHalfway(verdicts::Noisy(
                    {.width = 64, .height = 64, .color = testing::JpegRecipe::Color::Ycck}));
            },
            kDefault,
            {false, "Found a bad one: YCCK.JPG",
             "bottom-left pixel has all four components at 128 (the picture is cut off)"}},
        VerdictCase{"BlueBottom",
                    "blue.jpg",
                    [] {
                        // Full-resolution chroma and quality 100 keep the decoded color close to
                        // the input. Blue still comes back as 254, not 255, and the expected
                        // detail pins that value.
                        return testing::SolidJpeg(16, 16, {0, 0, 255},
                                                  {.hSamp = 1, .vSamp = 1, .quality = 100});
                    },
                    kDefault,
                    {false, "Found a bad one: BLUE.JPG",
                     "bottom row sample at x=0 is bright blue, not dark or white (blue 254, green "
                     "0, red 0)"}},
        VerdictCase{
            "BitmapNamedJpg",
            "jpglogo.bmp",
            [] { return testing::BmpBuilder().build(); },
            kDefault,
            {false, "Found a bad one: JPGLOGO.BMP", "file starts with 0x42 0x4d, not with FF D8"}},
        VerdictCase{"TextNamedJpg",
                    "notes.jpg",
                    [] {
                        // Copying from the string's iterators leaves out a terminating zero. The
                        // detail quotes the first two letters, 't' (0x74) and 'h' (0x68).
                        const std::string text = "this is not a picture";
                        return std::vector<uint8_t>(text.begin(), text.end());
                    },
                    kDefault,
                    {false, "JPEG error #53", "Not a JPEG file: starts with 0x74 0x68"}},
        VerdictCase{"UnknownExtension",
                    "logo.gif",
                    [] {
                        // The extension decides before the contents matter, so three bytes are
                        // enough.
                        return std::vector<uint8_t>{'G', 'I', 'F'};
                    },
                    kDefault,
                    {false, "Unknown picture file extension (.GIF)", ""}},
        VerdictCase{"OverTheMemoryCap",
                    "tall.jpg",
                    verdicts::ProgressiveTallPicture,
                    {.limits = {.maxMemoryToUse = 64 << 10}},
                    {false, "JPEG error #49", "needs more than the memory limit of 64 KiB"}},
        VerdictCase{"UnderTheMemoryCap",
                    "tall.jpg",
                    verdicts::ProgressiveTallPicture,
                    {.limits = {.maxMemoryToUse = 64 << 20}},
                    {}},
        // --strict: the damage warnings fail a file with libjpeg's text, values filled in.
        VerdictCase{
            "InconsistentProgression", "prog.jpg", verdicts::InconsistentProgression, kDefault, {}},
        VerdictCase{"InconsistentProgressionStrict",
                    "prog.jpg",
                    verdicts::InconsistentProgression,
                    kStrict,
                    {false, "Inconsistent progression sequence for component 0 coefficient 1", ""}},
        VerdictCase{"CutProgressive", "prog.jpg", verdicts::CutInTheFifthScan, kDefault, {}},
        VerdictCase{"CutProgressiveStrict",
                    "prog.jpg",
                    verdicts::CutInTheFifthScan,
                    kStrict,
                    {false, "Premature end of JPEG file", ""}},
        VerdictCase{"WrongRestartMarkerStrict",
                    "rst.jpg",
                    verdicts::WrongRestartMarker,
                    kStrict,
                    {false, "Corrupt JPEG data: found marker 0xd1 instead of RST0", ""}},
        // Warnings that mean no damage never fail a file.
        VerdictCase{"StrayBytesStrict", "stray.jpg", verdicts::StrayBytesBeforeATable, kStrict, {}},
        VerdictCase{
            "ZeroScanParametersStrict", "zero.jpg", verdicts::ZeroScanParameters, kStrict, {}},
        VerdictCase{"UnknownAdobeTransformStrict",
                    "adobe.jpg",
                    verdicts::UnknownAdobeTransform,
                    kStrict,
                    {}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The warnings each fixture makes libjpeg give, read with libjpeg alone: the fixtures above that
// pass under --strict do meet libjpeg's harmless warnings, and the damage is counted as such.
std::set<int> LibjpegWarnings(const std::vector<uint8_t>& bytes) {
    // libjpeg passes back only the jpeg_error_mgr pointer. With pub as the first member, that
    // pointer can be cast to the whole Collector, which is how the handler reaches codes without a
    // capture.
    struct Collector {
        jpeg_error_mgr pub;
        std::set<int>* codes;
    };
    std::set<int> codes;
    jpeg_decompress_struct cinfo{};
    Collector err{};
    // Must come before jpeg_create_decompress, which already reports through err, and before
    // emit_message is replaced, since jpeg_std_error fills in all the handlers.
    cinfo.err = jpeg_std_error(&err.pub);  // a fixture libjpeg cannot read ends the test run
    err.codes = &codes;
    err.pub.emit_message = [](j_common_ptr c, int level) {
        // libjpeg gives warnings level -1 and trace messages 0 or more, so only warnings are
        // collected.
        if (level < 0) reinterpret_cast<Collector*>(c->err)->codes->insert(c->err->msg_code);
    };
    jpeg_create_decompress(&cinfo);
    // The source reads straight from the vector without a copy, so bytes must stay unchanged until
    // decoding ends.
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    // The output size is known only after jpeg_start_decompress. One row is enough, as the pixels
    // are thrown away.
    std::vector<JSAMPLE> row(static_cast<size_t>(cinfo.output_width) * cinfo.output_components);
    JSAMPROW rows[1] = {row.data()};
    while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, rows, 1);
    // Allowed only once all rows are read; stopping early would be an error, and so end the run.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return codes;
}

// Each row pairs the warning libjpeg must give with the code our decoder must count as damage,
// where 0 means none. The first three give a warning and count nothing; the last gives the same
// code in both.
TEST(FileVerdictTest, HarmlessWarningsAreSeenButNotCountedAsDamage) {
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        int libjpegWarns;
        int firstDamageCode;
    };
    const Row rows[] = {
        {"stray bytes", verdicts::StrayBytesBeforeATable(), JWRN_EXTRANEOUS_DATA, 0},
        {"zero scan parameters", verdicts::ZeroScanParameters(), JWRN_NOT_SEQUENTIAL, 0},
        {"unknown Adobe transform", verdicts::UnknownAdobeTransform(), JWRN_ADOBE_XFORM, 0},
        {"inconsistent progression", verdicts::InconsistentProgression(), JWRN_BOGUS_PROGRESSION,
         JWRN_BOGUS_PROGRESSION},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(LibjpegWarnings(row.bytes).count(row.libjpegWarns), 1u);
        TJPEGImage header;
        // Supplies the bytes, width and height that the completeness check needs.
        header.LoadFromBytes(row.bytes);
        JpegWarnings warnings;
        for (const auto path : {DecodePath::kAuto, DecodePath::kLean, DecodePath::kReference}) {
            // Cleared for each decode path, or a code left by the path before could satisfy the
            // check.
            warnings = {};
            JpegBytesLookComplete(header.Bytes(), header.Width(), header.Height(), {.path = path},
                                  &warnings);
            EXPECT_EQ(warnings.firstDamageCode, row.firstDamageCode);
        }
    }
}

}  // namespace
}  // namespace velbrin
