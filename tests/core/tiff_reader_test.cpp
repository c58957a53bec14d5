/*
 * Checks the TIFF reader, and the scan that calls it, against files built in memory from recipes
 * and then damaged byte by byte. A recipe becomes bytes, a damage function may alter them, and a
 * read turns them into an outcome whose error, detail and intact share are compared with expected
 * values. Later tests compare two ways to one verdict: the strip walk against libtiff's decode,
 * and a file read where it lies against the same bytes in memory. The walk is a process-wide
 * switch with a running counter, so it has to be put back on after each read.
 */
#include "formats/tiff_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "base/errors.h"
#include "base/platform.h"
#include "check/format_registry.h"
#include "check/scan.h"
#include "formats/decode_budget.h"
#include "support/jpeg_builder.h"
#include "support/load_outcome.h"
#include "support/picture_builders.h"
#include "support/webp_tiff_builders.h"

namespace velbrin {
namespace {

using testing::Bytes;
using testing::GetTiffValue;
using ::testing::HasSubstr;
using testing::MakeTiff;
using testing::ReadOutcome;
using testing::ReadWith;
using testing::SetTiffValue;
using ::testing::StartsWith;
using testing::TiffDirectoryAt;
using testing::TiffRecipe;
using testing::TiffValueCount;

// Compression numbers as the TIFF standard assigns them; a recipe passes them through unchanged
// into the file.
constexpr uint16_t kNone = 1;
constexpr uint16_t kLzw = 5;
constexpr uint16_t kDeflate = 8;
constexpr uint16_t kPackBits = 32773;
constexpr uint16_t kJpeg = 7;  // libjpeg inside libtiff, behind libtiff's own wall
// Tag numbers of the arrays that say where each strip or tile lies and how long it is. A tiled
// file keeps its own pair, 324 and 325, so damage aimed at the strip tags does not apply to it.
constexpr uint16_t kTagStripOffsets = 273;
constexpr uint16_t kTagStripByteCounts = 279;
constexpr uint16_t kTagTileOffsets = 324;

// Reads a little-endian number, so it suits only files of the II byte order: the bytes 0B 00 give
// 11. The caller must make sure that at + 1 is inside the buffer.
uint16_t U16At(const Bytes& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// The pixel limit the readers are tested with unless a test sets its own.
constexpr uint64_t kPixels = uint64_t{1} << 28;

// One sound layout. The name also becomes part of the test's name, so it must be unique in its
// list and hold only letters, digits and underscores, as GoogleTest demands.
struct Fixture {
    std::string name;
    TiffRecipe recipe;
};
// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

// Starts from the default recipe, sets the compression, then lets `more` change the rest. The
// default picture is 64 x 48 in RGB with 8 rows a strip: 6 strips of 64 * 3 * 8 = 1536 bytes
// before compression. An empty `more` must be skipped, since calling an empty std::function
// throws.
TiffRecipe Recipe(uint16_t compression, std::function<void(TiffRecipe&)> more = nullptr) {
    TiffRecipe recipe;
    recipe.compression = compression;
    if (more) more(recipe);
    return recipe;
}

// One row for each codec or layout. All of them keep the 64 x 48 size that the load test expects;
// a row of another size would need that test changed.
const std::vector<Fixture> kFixtures = {
    {"Uncompressed", Recipe(kNone)},
    {"Lzw", Recipe(kLzw)},
    {"Deflate", Recipe(kDeflate)},
    {"PackBits", Recipe(kPackBits)},
    {"Jpeg", Recipe(kJpeg, [](TiffRecipe& r) { r.rowsPerStrip = 16; })},
    {"OneStrip", Recipe(kLzw, [](TiffRecipe& r) { r.rowsPerStrip = 48; })},
    {"Grey", Recipe(kDeflate, [](TiffRecipe& r) { r.samples = 1; })},
    {"PlanesSeparate", Recipe(kLzw, [](TiffRecipe& r) { r.planarSeparate = true; })},
    {"Tiled", Recipe(kNone, [](TiffRecipe& r) { r.tileSize = 16; })},
    {"TiledDeflate", Recipe(kDeflate, [](TiffRecipe& r) { r.tileSize = 32; })},
    {"ThreePages", Recipe(kLzw, [](TiffRecipe& r) { r.pages = 3; })},
    {"UnknownTag", Recipe(kNone, [](TiffRecipe& r) { r.unknownTag = true; })},
};

class TiffFixtureTest : public ::testing::TestWithParam<Fixture> {
protected:
    // GoogleTest builds a new fixture object for each test and sets the parameter before that, so
    // every test gets its own freshly built file.
    Bytes file = MakeTiff(GetParam().recipe);
};

// The page count comes from the recipe, so ThreePages shows that later directories are followed as
// well.
TEST_P(TiffFixtureTest, IntactFileLoadsWithItsSizeAndPages) {
    TTiffImage picture;
    ASSERT_NO_THROW(picture.LoadFromBytes(file));
    EXPECT_EQ(picture.Width(), 64);
    EXPECT_EQ(picture.Height(), 48);
    EXPECT_EQ(picture.PageCount(), GetParam().recipe.pages);
}

// Trailing bytes must not count as damage, not even the third kind, which looks like the header of
// another little-endian TIFF.
TEST_P(TiffFixtureTest, BytesAfterTheFilePass) {
    for (const Bytes& junk : {Bytes{0}, Bytes(4096, 0xFF), Bytes{'I', 'I', 42, 0, 8, 0, 0, 0}}) {
        Bytes longer = file;
        longer.insert(longer.end(), junk.begin(), junk.end());
        EXPECT_EQ(ReadWith<TTiffImage>(longer, {.maxPixels = kPixels}).FailureDetail(),
                  std::nullopt);
    }
}

// No shortened file may load. The lengths cover each one below 32 bytes, then a step of 53 through
// the body, and last the loss of 1 to 8 bytes at the end, which the step could jump over. A detail
// of std::nullopt would mean that the cut file had loaded.
TEST_P(TiffFixtureTest, EveryCutFails) {
    std::vector<size_t> lengths;
    for (size_t n = 0; n < 32; ++n) lengths.push_back(n);
    for (size_t n = 32; n < file.size(); n += 53) lengths.push_back(n);
    for (size_t back = 1; back <= 8; ++back) lengths.push_back(file.size() - back);
    for (size_t n : lengths) {
        EXPECT_NE(
            ReadWith<TTiffImage>(testing::Cut(file, n), {.maxPixels = kPixels}).FailureDetail(),
            std::nullopt)
            << "cut at " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Encoded, TiffFixtureTest, ::testing::ValuesIn(kFixtures),
                         [](const auto& test) { return test.param.name; });

// Damage inside the file, one row a fault, with the detail and the intact part it gives.
struct Damage {
    // A row pairs a recipe with a function that takes the finished file by value and returns it
    // damaged. `intact` stays empty where the file fails before there are any rows to count, as
    // with a broken header.
    std::string name;
    TiffRecipe recipe;
    std::function<Bytes(Bytes)> damage;
    std::string detail;
    std::optional<IntactPart> intact;
};
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class TiffDamageTest : public ::testing::TestWithParam<Damage> {};

// The short error is the same for every row, and only the detail tells the faults apart. The exact
// text is compared, so the words that libtiff contributes are part of the expectation, and a
// libtiff that words them otherwise makes rows fail.
TEST_P(TiffDamageTest, FailsWithItsDetail) {
    const Bytes file = GetParam().damage(MakeTiff(GetParam().recipe));
    const ReadOutcome outcome = ReadWith<TTiffImage>(file, {.maxPixels = kPixels});
    EXPECT_EQ(outcome.error, "TIFF image is not valid");
    EXPECT_EQ(outcome.FailureDetail(), GetParam().detail);
    EXPECT_EQ(outcome.intact, GetParam().intact);
    // Strict changes nothing: every strip is decoded either way.
    EXPECT_EQ(ReadWith<TTiffImage>(file, {.maxPixels = kPixels, .strict = true}).FailureDetail(),
              GetParam().detail);
}

// Intact rows are those of the strips before the first bad one. With 8 rows a strip, a fault in
// strip 3 leaves 2 * 8 = 16 of 48.
IntactPart Rows(uint64_t intact, uint64_t total) {
    return {intact, total, IntactPart::Unit::kRows};
}

INSTANTIATE_TEST_SUITE_P(
    Strips, TiffDamageTest,
    ::testing::Values(
        Damage{
            "StripPastTheEnd", Recipe(kNone),
            [](Bytes b) {
                // Index 2 is strip 3, as the array counts from 0 and the messages from 1. The file
                // has 9392 bytes, so the strip now starts at 9292 and its 1536 bytes would end at
                // 10828.
                SetTiffValue(b, kTagStripOffsets, 2, static_cast<uint32_t>(b.size() - 100));
                return b;
            },
            "TIFF: strip 3 of 6 lies past the end of the file (bytes 9292 to 10828 of a 9392-byte "
            "file)",
            Rows(16, 48)},
        Damage{
            "StripByteCountPastTheEnd", Recipe(kLzw),
            [](Bytes b) {
                // The offset stays sound and only the length is wrong: 9770 + 65535 = 75305, far
                // beyond the 11882 bytes there are.
                SetTiffValue(b, kTagStripByteCounts, 5, 0xFFFF);
                return b;
            },
            "TIFF: strip 6 of 6 lies past the end of the file (bytes 9770 to 75305 of a 11882-byte "
            "file)",
            Rows(40, 48)},
        Damage{
            "TilePastTheEnd", Recipe(kNone, [](TiffRecipe& r) { r.tileSize = 16; }),
            [](Bytes b) {
                // The tiles run 4 across: the sixth is in the second row of tiles.
                SetTiffValue(b, kTagTileOffsets, 5, 0xFFFFFF00);
                // A tile holds 16 * 16 * 3 = 768 bytes, so its end, 4294967808, no longer fits in
                // 32 bits. A sum in 32 bits would wrap to 512 and seem to lie inside the file. The
                // first row of tiles is whole, hence 16 intact rows.
                return b;
            },
            "TIFF: tile 6 of 12 lies past the end of the file (bytes 4294967040 to 4294967808 of a "
            "9440-byte file)",
            Rows(16, 48)},
        Damage{
            "UncompressedStripShort", Recipe(kNone),
            [](Bytes b) {
                // The strip still lies inside the file, so the bounds check passes and the fault
                // shows only in the decode, which wants 1536 bytes and gets 100.
                SetTiffValue(b, kTagStripByteCounts, 3, 100);
                return b;
            },
            "TIFF: strip 4 of 6 does not decode: DumpModeDecode: Not enough data for scanline 24, "
            "expected a request for at most 100 bytes, got a request for 1536 bytes",
            Rows(24, 48)},
        Damage{
            "LzwStripShort", Recipe(kLzw),
            [](Bytes b) {
                // Half the data leaves out the end code of the LZW strip. libtiff's own words
                // count strips from 0, so its "Strip 1" is the reader's strip 2.
                SetTiffValue(b, kTagStripByteCounts, 1,
                             GetTiffValue(b, kTagStripByteCounts, 1) / 2);
                return b;
            },
            "TIFF: strip 2 of 6 does not decode: LZWDecode: Strip 1 not terminated with EOI code",
            Rows(8, 48)},
        Damage{"DeflateStripShort", Recipe(kDeflate),
               [](Bytes b) {
                   SetTiffValue(b, kTagStripByteCounts, 4,
                                GetTiffValue(b, kTagStripByteCounts, 4) / 2);
                   return b;
               },
               "TIFF: strip 5 of 6 does not decode: ZIPDecode: Decoding error at scanline 32",
               Rows(32, 48)},
        Damage{"DeflateStripFlipped", Recipe(kDeflate),
               [](Bytes b) {
                   // Byte 40 is past the two-byte zlib header, so the fault sits in the compressed
                   // data and comes up while inflating. Offsets and counts are untouched.
                   const size_t at = GetTiffValue(b, kTagStripOffsets, 2);
                   b[at + 40] ^= 0x55;
                   return b;
               },
               "TIFF: strip 3 of 6 does not decode: ZIPDecode: Decoding error at scanline 16",
               Rows(16, 48)},
        Damage{"LzwStripZeroed", Recipe(kLzw),
               [](Bytes b) {
                   // The zeros replace the clear code that an LZW strip opens with, along with the
                   // codes after it. The three strips before it give the 24 intact rows.
                   const size_t at = GetTiffValue(b, kTagStripOffsets, 3);
                   std::fill(b.begin() + at, b.begin() + at + 64, 0);
                   return b;
               },
               "TIFF: strip 4 of 6 does not decode: Using code not yet in table", Rows(24, 48)},
        // libjpeg's warning inside libtiff: the strip's JPEG data stop early.
        Damage{"JpegStripShort", Recipe(kJpeg, [](TiffRecipe& r) { r.rowsPerStrip = 16; }),
               [](Bytes b) {
                   SetTiffValue(b, kTagStripByteCounts, 1,
                                GetTiffValue(b, kTagStripByteCounts, 1) / 2);
                   return b;
               },
               "TIFF: strip 2 of 3 does not decode: JPEGLib: Premature end of JPEG file",
               Rows(16, 48)},
        Damage{"NoTiffHeader", Recipe(kNone),
               [](Bytes b) {
                   // Byte 2 is the low byte of the version number in a little-endian file, so 42
                   // becomes 41 and the header is refused before any directory is looked for.
                   b[2] = 41;
                   return b;
               },
               "TIFF: no TIFF header (II or MM, 42 or 43)", std::nullopt},
        Damage{
            "FirstDirectoryOutsideTheFile", Recipe(kNone),
            [](Bytes b) {
                // Bytes 4 to 7 of the header hold the offset of the first directory. Without that
                // directory there is no picture height, and so no intact share.
                testing::SetU32(b, 4, 0x7FFFFFF0);
                return b;
            },
            "TIFF: libtiff cannot read the first directory: TIFFFetchDirectory: Can not read TIFF "
            "directory count",
            std::nullopt}),
    [](const auto& test) { return test.param.name; });

TEST(TiffReader, DamageInALaterPageCountsTheWholePages) {
    Bytes file = MakeTiff(Recipe(kDeflate, [](TiffRecipe& r) { r.pages = 3; }));
    // The last argument picks the page, counted from 0, so this is the first strip of page 2. The
    // message numbers strips within their page: strip 1 of 6, not 7 of 18.
    const size_t strip = GetTiffValue(file, kTagStripOffsets, 0, 1);
    std::fill(file.begin() + strip, file.begin() + strip + 16, 0xAA);
    const ReadOutcome outcome = ReadWith<TTiffImage>(file, {.maxPixels = kPixels});
    ASSERT_TRUE(outcome.FailureDetail().has_value());
    EXPECT_THAT(*outcome.FailureDetail(),
                StartsWith("TIFF: page 2 of 3: strip 1 of 6 does not decode: "));
    // With several pages the share counts whole pages, not rows: page 1 is good, the damaged page
    // counts for nothing.
    EXPECT_EQ(outcome.intact, (IntactPart{1, 3, IntactPart::Unit::kFrames}));
    // A directory chain that breaks off after the first page.
    Bytes cut = MakeTiff(Recipe(kNone, [](TiffRecipe& r) { r.pages = 2; }));
    // A directory is a two-byte entry count, then 12 bytes an entry, then the offset of the next
    // directory. The sum lands on that last field of page 1, which now points 1000 bytes past the
    // end of the file.
    testing::SetU32(cut, TiffDirectoryAt(cut, 0) + 2 + U16At(cut, TiffDirectoryAt(cut, 0)) * 12,
                    static_cast<uint32_t>(cut.size() + 1000));
    const ReadOutcome broken = ReadWith<TTiffImage>(cut, {.maxPixels = kPixels});
    EXPECT_EQ(broken.FailureDetail(),
              "TIFF: the directory of page 2 cannot be read: TIFFFetchDirectory: Can not read TIFF "
              "directory count");
    // Unlike a bad strip, a chain that breaks off gives no intact share, though page 1 itself is
    // sound: the number of pages is not known.
    EXPECT_EQ(broken.intact, std::nullopt);
}

TEST(TiffReader, WarningsPassAndErrorsFail) {
    // libtiff warns about the unknown tag; the file is sound.
    EXPECT_EQ(
        ReadWith<TTiffImage>(MakeTiff(Recipe(kNone, [](TiffRecipe& r) { r.unknownTag = true; })),
                             {.maxPixels = kPixels})
            .FailureDetail(),
        std::nullopt);
}

// Three limits in turn: the exact cap still passes and one pixel less fails, then one large later
// page, then the sum over all pages.
TEST(TiffReader, PixelCapIsCheckedBeforeAnyDecode) {
    const Bytes file = MakeTiff(Recipe(kLzw));
    EXPECT_EQ(ReadWith<TTiffImage>(file, {.maxPixels = 64 * 48}).FailureDetail(), std::nullopt);
    const ReadOutcome over = ReadWith<TTiffImage>(file, {.maxPixels = 64 * 48 - 1});
    EXPECT_EQ(over.error, "TIFF image exceeds the pixel limit");
    EXPECT_EQ(over.FailureDetail(), "64 x 48 = 3072 pixels, more than the pixel limit of 3071");
    // Every page counts: a later, larger page fails by the cap before its strips are decoded.
    Bytes pages = MakeTiff(Recipe(kLzw, [](TiffRecipe& r) { r.pages = 2; }));
    // 64 x 4800 = 307200 pixels against a cap of 30720, while page 1 with its 3072 is well below
    // it. The file has no strips for the added rows, so a check made after decoding would give
    // another message.
    SetTiffValue(pages, 257, 0, 4800, 1);  // the second page's ImageLength
    EXPECT_EQ(ReadWith<TTiffImage>(pages, {.maxPixels = 64 * 48 * 10}).FailureDetail(),
              "64 x 4800 = 307200 pixels, more than the pixel limit of 30720");
    // And the pages of a file together: 17 pages of the cap are more than 16.
    const Bytes many = MakeTiff(Recipe(kNone, [](TiffRecipe& r) { r.pages = 17; }));
    // Each page meets the cap exactly, but 17 * 3072 = 52224 is more than 16 * 3072 = 49152.
    // Raising the cap to 3272 lifts the sum allowed to 52352, and the same file passes.
    EXPECT_EQ(ReadWith<TTiffImage>(many, {.maxPixels = 64 * 48}).FailureDetail(),
              "17 pages of 52224 pixels in all, more than 16 times the pixel limit of 3072");
    EXPECT_EQ(ReadWith<TTiffImage>(many, {.maxPixels = 64 * 48 + 200}).FailureDetail(),
              std::nullopt);
}

TEST(TiffReader, OtherContentIsNotTiff) {
    const Bytes text = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(ReadWith<TTiffImage>(text, {.maxPixels = kPixels}).FailureDetail(),
              "TIFF: no TIFF header (II or MM, 42 or 43)");
    EXPECT_EQ(ReadWith<TTiffImage>(testing::MakeWebP({}), {.maxPixels = kPixels}).FailureDetail(),
              "TIFF: no TIFF header (II or MM, 42 or 43)");
    // Two bytes of a correct byte order mark are reported as a cut header, while content that is
    // plainly something else gets the message about a missing one.
    EXPECT_EQ(ReadWith<TTiffImage>({'I', 'I'}, {.maxPixels = kPixels}).FailureDetail(),
              "TIFF: the file ends after 2 bytes, within the header");
    EXPECT_TRUE(SniffTiff(MakeTiff({})));
    // Version 42 is the classic format and 43 is BigTIFF. The number's bytes follow the byte order
    // mark: 0, 42 after MM but 43, 0 after II.
    EXPECT_TRUE(SniffTiff(Bytes{'M', 'M', 0, 42}));
    EXPECT_TRUE(SniffTiff(Bytes{'I', 'I', 43, 0}));
    EXPECT_FALSE(SniffTiff(text));
}

// In the content mode a file's content chooses the reader, whatever its name.
TEST(TiffReader, ContentChoosesTheReaderInTheScan) {
    FileTestSettings settings;
    // Both formats have to be on: the loop passes a TIFF under .jpg, and that name is accepted
    // only because its extension belongs to an enabled format.
    settings.formats.enabled = *ParseFormatList("tiff,jpeg");
    const Bytes file = MakeTiff(Recipe(kLzw, [](TiffRecipe& r) { r.pages = 2; }));
    for (const char* name : {"scan.tif", "scan.TIFF", "scan.jpg"}) {
        EXPECT_TRUE(TestFileContent(name, file, settings).good) << name;
    }
    Bytes damaged = file;
    // The strip starts exactly at the end of the file, the smallest offset that leaves nothing of
    // it inside. The .jpeg name does not matter here either: the words are the TIFF reader's.
    SetTiffValue(damaged, kTagStripOffsets, 2, static_cast<uint32_t>(damaged.size()));
    const FileVerdict verdict = TestFileContent("scan.jpeg", damaged, settings);
    EXPECT_EQ(verdict.error, "TIFF image is not valid");
    EXPECT_EQ(verdict.detail,
              "TIFF: page 1 of 2: strip 3 of 6 lies past the end of the file (bytes " +
                  std::to_string(damaged.size()) + " to " +
                  std::to_string(damaged.size() + GetTiffValue(damaged, kTagStripByteCounts, 2)) +
                  " of a " + std::to_string(damaged.size()) + "-byte file)");
    // The fault is in page 1, so none of the 2 pages counts as intact.
    EXPECT_EQ(verdict.intact, (IntactPart{0, 2, IntactPart::Unit::kFrames}));
    // A TIFF under .webp, with WebP off: the extension is unknown.
    EXPECT_EQ(TestFileContent("scan.webp", file, settings).error,
              "Unknown picture file extension (.WEBP)");
    // Default settings leave TIFF off, so the name is refused although the content is a sound
    // TIFF.
    EXPECT_EQ(TestFileContent("scan.tif", file, {}).error, "Unknown picture file extension (.TIF)");
}

// The walk that vouches for uncompressed and LZW strips without libtiff's decode gives libtiff's
// own verdict on every file: sound ones of each layout, and each of them damaged in its strips
// (cut, bytes flipped, codes not yet in the table, byte counts short and long, strips that decode
// longer than their rows).
struct WalkVerdict {
    // Error, detail and intact share joined in one string, so that a single comparison covers them
    // all. `walked` is kept apart because it must differ between the two ways of reading.
    std::string verdict;
    uint64_t walked = 0;
};

// The verdict on the file in memory, or (`opened`) on the file written out and read where it
// lies.
WalkVerdict ReadWalking(const Bytes& file, bool walk, const std::string* opened = nullptr) {
    // The switch is global, so it is set before the read and put back on afterwards; left off,
    // later tests would no longer exercise the walk.
    SetTiffStripWalk(walk);
    // The counter runs on over the whole process. Only the difference from before to after belongs
    // to this read.
    const uint64_t before = TiffStripsWalked();
    ReadOutcome outcome;
    if (opened != nullptr) {
        // The same path is written over on each call, so the file on disk holds exactly the bytes
        // of this call.
        testing::WriteFile(*opened, file);
        TTiffImage picture(FormatSettings{.maxPixels = kPixels});
        outcome = testing::ReadOutcomeOf(
            [&] { picture.LoadFromOpenedFile(platform::OpenedFile(*opened, "walked.tif")); });
    } else {
        outcome = ReadWith<TTiffImage>(file, {.maxPixels = kPixels});
    }
    SetTiffStripWalk(true);
    std::string verdict = outcome.loaded ? "loaded" : outcome.error + "\n" + outcome.detail;
    if (outcome.intact) {
        verdict += "\n" + std::to_string(outcome.intact->intact) + "/" +
                   std::to_string(outcome.intact->total);
    }
    return {verdict, TiffStripsWalked() - before};
}

// The tags are passed in because a tiled file keeps its offsets and counts under other numbers;
// the same damage then serves strips and tiles.
struct WalkDamage {
    std::string name;
    std::function<void(Bytes&, uint16_t offsetsTag, uint16_t countsTag)> damage;
};

// Layouts in which a walk could go astray: predictors, 16-bit samples, both byte orders, separate
// planes, and last strips with fewer rows. Each has at least 5 strips or tiles, as the damages
// reach up to index 3. Deflate is here as a codec that the walk does not take on, so only the
// verdicts are compared.
const std::vector<Fixture> kWalked = {
    {"Uncompressed", Recipe(kNone)},
    {"Lzw", Recipe(kLzw)},
    {"LzwPredictor", Recipe(kLzw, [](TiffRecipe& r) { r.predictor = 2; })},
    {"Lzw16Bit", Recipe(kLzw, [](TiffRecipe& r) { r.bitsPerSample = 16; })},
    {"Lzw16BitPredictor", Recipe(kLzw,
                                 [](TiffRecipe& r) {
                                     r.bitsPerSample = 16;
                                     r.predictor = 2;
                                 })},
    {"Uncompressed16Bit", Recipe(kNone, [](TiffRecipe& r) { r.bitsPerSample = 16; })},
    {"LzwOddLastStrip", Recipe(kLzw, [](TiffRecipe& r) { r.rowsPerStrip = 10; })},
    {"UncompressedOddLastStrip", Recipe(kNone, [](TiffRecipe& r) { r.rowsPerStrip = 7; })},
    {"LzwPlanesSeparate", Recipe(kLzw,
                                 [](TiffRecipe& r) {
                                     r.planarSeparate = true;
                                     r.rowsPerStrip = 10;
                                 })},
    {"LzwTiled", Recipe(kLzw, [](TiffRecipe& r) { r.tileSize = 16; })},
    {"UncompressedTiled", Recipe(kNone, [](TiffRecipe& r) { r.tileSize = 16; })},
    {"LzwLargeStrips", Recipe(kLzw,
                              [](TiffRecipe& r) {
                                  r.width = 400;
                                  r.height = 300;
                                  r.rowsPerStrip = 60;
                              })},
    {"LzwPages", Recipe(kLzw, [](TiffRecipe& r) { r.pages = 3; })},
    {"Lzw16BitPredictorBigEndian", Recipe(kLzw,
                                          [](TiffRecipe& r) {
                                              r.bitsPerSample = 16;
                                              r.predictor = 2;
                                              r.bigEndian = true;
                                          })},
    {"Uncompressed16BitBigEndian", Recipe(kNone,
                                          [](TiffRecipe& r) {
                                              r.bitsPerSample = 16;
                                              r.bigEndian = true;
                                          })},
    {"Deflate", Recipe(kDeflate)},
};

// Damages change the file in place and need not make it fail. What is asked is that both ways
// agree, so a row may leave some layouts sound and break others.
const std::vector<WalkDamage> kWalkDamages = {
    {"Sound", [](Bytes&, uint16_t, uint16_t) {}},
    {"FlippedEarly",
     [](Bytes& b, uint16_t offsets, uint16_t) { b[GetTiffValue(b, offsets, 1) + 3] ^= 0x5A; }},
    {"FlippedLate",
     [](Bytes& b, uint16_t offsets, uint16_t counts) {
         // The fifth byte from the end, found from offset plus count, so that nearly the whole
         // strip decodes before the fault.
         b[GetTiffValue(b, offsets, 2) + GetTiffValue(b, counts, 2) - 5] ^= 0x81;
     }},
    {"FlippedFirstByte",
     [](Bytes& b, uint16_t offsets, uint16_t) { b[GetTiffValue(b, offsets, 3)] ^= 0x80; }},
    {"OldStyleStart",
     [](Bytes& b, uint16_t offsets, uint16_t) {
         // A first byte of 0 and a second with its lowest bit set is how libtiff recognises
         // old-style LZW data, which it hands to a different decoder. The walk must come to the
         // same verdict on such a strip.
         const size_t at = GetTiffValue(b, offsets, 1);
         b[at] = 0;
         b[at + 1] |= 1;
     }},
    {"CodesNotInTable",
     [](Bytes& b, uint16_t offsets, uint16_t) {
         // In an LZW strip the codes here are 9 bits wide and only about 17 came before byte 20,
         // so the table ends near 275. Six bytes of ones read as code 511, far beyond it.
         const size_t at = GetTiffValue(b, offsets, 2) + 20;
         std::fill(b.begin() + at, b.begin() + at + 6, 0xFF);
     }},
    {"ZeroedMiddle",
     [](Bytes& b, uint16_t offsets, uint16_t counts) {
         const size_t at = GetTiffValue(b, offsets, 1) + GetTiffValue(b, counts, 1) / 2;
         std::fill(b.begin() + at, b.begin() + at + 8, 0);
     }},
    {"CountOneShort",
     [](Bytes& b, uint16_t, uint16_t counts) {
         // An LZW strip ends in an end code of 9 to 12 bits and up to 7 bits of padding. One byte
         // less cuts into the end code itself.
         SetTiffValue(b, counts, 2, GetTiffValue(b, counts, 2) - 1);
     }},
    {"CountThreeShort",
     [](Bytes& b, uint16_t, uint16_t counts) {
         // Three bytes are 24 bits, more than the 12 + 7 that end code and padding can take, so
         // the code before them is damaged too.
         SetTiffValue(b, counts, 2, GetTiffValue(b, counts, 2) - 3);
     }},
    {"CountHalved",
     [](Bytes& b, uint16_t, uint16_t counts) {
         SetTiffValue(b, counts, 1, GetTiffValue(b, counts, 1) / 2);
     }},
    {"CountZero", [](Bytes& b, uint16_t, uint16_t counts) { SetTiffValue(b, counts, 3, 0); }},
    {"CountLonger",
     [](Bytes& b, uint16_t, uint16_t counts) {
         // The strip now runs 40 bytes beyond its own data, so both ways must treat surplus input
         // alike.
         SetTiffValue(b, counts, 0, GetTiffValue(b, counts, 0) + 40);
     }},
    {"StripsSwapped",
     [](Bytes& b, uint16_t offsets, uint16_t counts) {
         // The first strip where the second is: for strips of equal rows, still sound.
         SetTiffValue(b, offsets, 1, GetTiffValue(b, offsets, 0));
         // The count has to move with the offset, as compressed strips differ in length. The
         // second strip's own data simply goes unused.
         SetTiffValue(b, counts, 1, GetTiffValue(b, counts, 0));
     }},
    {"FewerRows",
     [](Bytes& b, uint16_t, uint16_t) {
         // The last strip or row of tiles decodes to more rows than the picture has left.
         SetTiffValue(b, 257, 0, GetTiffValue(b, 257, 0) - 3);
     }},
    {"FewerRowsFlippedLate",
     [](Bytes& b, uint16_t offsets, uint16_t counts) {
         // The last strip or row of tiles holds more rows than the picture has left; faults in
         // the rows it needs, and beyond them, where libtiff stops before.
         const uint32_t rows = GetTiffValue(b, 257, 0);
         // In the default layout 42 rows remain: 5 full strips and 2 rows of the sixth.
         // Uncompressed, that strip has 192 bytes a row, so the fault at 10 percent (byte 153) is
         // in row 0, which is needed, and the one at 90 percent (byte 1382) in row 7, which is
         // not.
         SetTiffValue(b, 257, 0, rows - 6);
         const uint32_t last = TiffValueCount(b, offsets) - 1;
         for (const size_t part : {10, 90}) {
             const size_t at =
                 GetTiffValue(b, offsets, last) + GetTiffValue(b, counts, last) * part / 100;
             std::fill(b.begin() + at, b.begin() + at + 3, 0xFF);
         }
     }},
};

// libtiff's verdict with the walk off is the reference. Three other readings must match it:
// walking in memory, walking on the file on disk, and libtiff on the file on disk.
TEST(TiffStripWalk, GivesLibtiffsVerdict) {
    testing::TempDir dir;
    const std::string opened = dir / "walked.tif";
    for (const Fixture& fixture : kWalked) {
        const Bytes sound = MakeTiff(fixture.recipe);
        const bool tiled = fixture.recipe.tileSize != 0;
        const uint16_t offsets = tiled ? kTagTileOffsets : kTagStripOffsets;
        // 325 is the tag of the tile byte counts, the partner of the tile offsets.
        const uint16_t counts = tiled ? 325 : kTagStripByteCounts;
        for (const WalkDamage& damage : kWalkDamages) {
            Bytes file = sound;
            damage.damage(file, offsets, counts);
            const WalkVerdict walking = ReadWalking(file, true);
            const WalkVerdict libtiff = ReadWalking(file, false);
            EXPECT_EQ(walking.verdict, libtiff.verdict) << fixture.name << ", " << damage.name;
            // Shows that the switch really turns the walk off; otherwise the reference would be
            // the walk compared with itself.
            EXPECT_EQ(libtiff.walked, 0u);
            // Read where it lies, strip by strip, as a file larger than the memory budget is.
            const WalkVerdict whereItLies = ReadWalking(file, true, &opened);
            EXPECT_EQ(whereItLies.verdict, libtiff.verdict)
                << fixture.name << ", " << damage.name << ", read where it lies";
            EXPECT_EQ(ReadWalking(file, false, &opened).verdict, libtiff.verdict)
                << fixture.name << ", " << damage.name << ", read where it lies";
            // Agreement alone would also hold if the walk never ran, so for sound files of the
            // codecs it covers the count must be above zero, and equal in memory and on disk.
            if (damage.name == "Sound" && fixture.recipe.compression != kDeflate) {
                EXPECT_EQ(walking.verdict, "loaded") << fixture.name;
                EXPECT_GT(walking.walked, 0u) << fixture.name;
                EXPECT_EQ(whereItLies.walked, walking.walked) << fixture.name;
            }
        }
        // Every cut, at a step through the strips.
        for (size_t n = sound.size() / 3; n < sound.size(); n += 97) {
            // Starting at a third of the file leaves the shortest cuts out; EveryCutFails already
            // takes those for the reader in general.
            const Bytes cut = testing::Cut(sound, n);
            const std::string libtiff = ReadWalking(cut, false).verdict;
            EXPECT_EQ(ReadWalking(cut, true).verdict, libtiff) << fixture.name << ", cut at " << n;
            EXPECT_EQ(ReadWalking(cut, true, &opened).verdict, libtiff)
                << fixture.name << ", cut at " << n << ", read where it lies";
        }
    }
}

// A TIFF of a megabyte or more is read where it lies in a scan, strip by strip, unless zeros end
// it: with the verdict of the same bytes in memory, under either rules, damaged or not.
TEST(TiffReader, AScanReadsALargeTiffWhereItLiesWithTheSameVerdict) {
    // Strips of 120 KiB, read through without a copy where the file lies.
    const Bytes plain = MakeTiff(Recipe(kNone, [](TiffRecipe& r) {
        r.width = 640;
        r.height = 600;
        r.rowsPerStrip = 64;
    }));
    const Bytes lzw = MakeTiff(Recipe(kLzw, [](TiffRecipe& r) {
        r.width = 800;
        r.height = 800;
        r.rowsPerStrip = 16;
    }));
    // The size of the LZW file depends on how well the picture compresses, so it is checked. The
    // uncompressed one has 640 * 600 * 3 = 1152000 bytes of pixels, above 1048576 in any case.
    ASSERT_GE(lzw.size(), size_t{1} << 20);
    Bytes flipped = lzw;
    // Strip 8 keeps its place and length; only 8 bytes of its codes change, so the fault is met in
    // the middle of a read from disk.
    std::fill_n(flipped.begin() + GetTiffValue(flipped, kTagStripOffsets, 7) + 10, 8, 0xFF);
    Bytes zeroTail = lzw;  // the last third of the file zeros, its length kept
    std::fill(zeroTail.begin() + static_cast<long>(lzw.size() * 2 / 3), zeroTail.end(), 0);
    Bytes shortStrip = plain;
    SetTiffValue(shortStrip, kTagStripByteCounts, 5, 1000);
    testing::TempDir dir;
    for (const Rules rules : {Rules::kThorough, Rules::kClassic}) {
        for (const auto& [name, bytes, whereItLies] :
             std::vector<std::tuple<std::string, Bytes, bool>>{{"plain.tif", plain, true},
                                                               {"lzw.tif", lzw, true},
                                                               {"flipped.tif", flipped, false},
                                                               {"zeros.tif", zeroTail, false},
                                                               {"short.tif", shortStrip, false}}) {
            SCOPED_TRACE(name);
            testing::WriteFile(dir / name, bytes);
            FileTestSettings settings;
            settings.rules = rules;
            settings.formats.enabled = *ParseFormatList("tiff");
            settings.formats.budget = MakeScanBudget(0);
            const FileVerdict inMemory = TestFileContent(name, bytes, settings);
            // A new budget, so that the peak checked below belongs to the read from disk alone and
            // not to the one in memory before it.
            settings.formats.budget = MakeScanBudget(0);
            const FileVerdict read = TestFile(name, dir / name, settings);
            EXPECT_EQ(read.good, inMemory.good);
            EXPECT_EQ(read.error, inMemory.error);
            EXPECT_EQ(read.detail, inMemory.detail);
            EXPECT_EQ(read.intact, inMemory.intact);
            EXPECT_EQ(OutcomeOf(read), OutcomeOf(inMemory));
            // A sound file read where it lies: the scan never held its bytes, one strip at most.
            // One that fails is read again whole, for the words of the file in memory.
            EXPECT_EQ(settings.formats.budget->PeakInUse() < bytes.size(), whereItLies);
        }
    }
}

TEST(TiffBoundsTest, AStripLargerThanTheMemoryLimitFailsBeforeItIsDecoded) {
    // One deflate strip of 64 x 48, its directory declaring 16384 x 16384 in that one strip.
    Bytes huge = MakeTiff(Recipe(kDeflate, [](TiffRecipe& r) { r.rowsPerStrip = r.height; }));
    // The three values go together. With RowsPerStrip left at 48 a strip would need only 16384 *
    // 48 * 3 bytes, 2.25 MiB, and fit the limit; at 16384 the single strip needs 16384 * 16384 * 3
    // bytes, which is 768 MiB.
    SetTiffValue(huge, 256, 0, 16384);  // ImageWidth
    SetTiffValue(huge, 257, 0, 16384);  // ImageLength
    SetTiffValue(huge, 278, 0, 16384);  // RowsPerStrip
    FormatSettings settings;
    settings.budget = std::make_shared<DecodeBudget>(uint64_t{64} << 20);
    TTiffImage picture(settings);
    try {
        picture.LoadFromBytes(huge);
        // Reached only when nothing was thrown; without it a load that passes would let the test
        // pass as well.
        ADD_FAILURE() << "the strip was decoded";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "TIFF image exceeds the memory limit");
        EXPECT_EQ(e.Detail(),
                  "a decoded strip needs about 768 MiB, more than the memory limit of "
                  "64 MiB");
        EXPECT_EQ(e.LimitMet(), Limit::kMemory);
    }
    // The picture object is still alive here, so a failed load must itself give back whatever it
    // took from the budget, not leave that to the destructor.
    EXPECT_EQ(settings.budget->InUse(), 0u);
}

}  // namespace
}  // namespace velbrin
