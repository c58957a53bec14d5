/*
 * Feeds the bitmap reader BMP files built in memory and checks how each load ends: the bitmap
 * loads, the stream runs out, or the header or run-length data are refused as not valid. Tables of
 * named cases drive the parameterised tests for headers, run-length codes and the fields kept
 * after a load. Plain tests then cover strict reading, files cut at each length, and files with a
 * byte changed. The last two tests go through TPicture and real files in a temporary folder, where
 * the picture held before the load matters too.
 */
#include "formats/bitmap_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "check/picture_holder.h"
#include "support/jpeg_builder.h"
#include "support/load_outcome.h"
#include "support/picture_builders.h"

namespace velbrin {
namespace {

using testing::BmpBuilder;
using testing::Bytes;
using testing::Cut;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

using Outcome = testing::LoadOutcome;

// Ties the shared check to TBitmap and to the message expected of a refused bitmap, so the case
// tables need to name just an outcome. Inside this namespace `testing` means velbrin::testing,
// which is why names from gtest carry a leading `::`.
void ExpectOutcome(const Bytes& bytes, Outcome outcome) {
    testing::ExpectLoadOutcome<TBitmap>(bytes, outcome, "Bitmap image is not valid");
}

// The name becomes the suffix of the generated test's name, so it must be unique within its table
// and hold nothing but letters, digits and underscores, or gtest refuses it.
struct BitmapCase {
    std::string name;
    Bytes bytes;
    Outcome outcome;
};
// gtest finds this by argument-dependent lookup, so it must stay in the namespace of BitmapCase.
// Without it a failure would print the raw bytes of the struct in place of the case's name.
void PrintTo(const BitmapCase& c, std::ostream* os) { *os << c.name; }

// The plain TESTs further down use the same suite name without a clash, because gtest registers
// the parameterised ones as Headers/BitmapReaderTest. The class names still share one space: a
// plain test called Outcome here would not compile.
class BitmapReaderTest : public ::testing::TestWithParam<BitmapCase> {};

TEST_P(BitmapReaderTest, Outcome) { ExpectOutcome(GetParam().bytes, GetParam().outcome); }

// Has to be passed explicitly to get a file without pixels, because the builder supplies rows when
// none are set: the TopDown case of BitmapKeptTest sets no pixels and still gets 12 bytes.
const Bytes kNoPixels = {};

// The error depends on where a file stops. Thirteen bytes fall one short of the 14-byte file
// header and give a stream read error, as does a short colour table or missing masks. Cuts at 16
// and 30 end inside the info header, and 24 inside a core header that ends at 14 + 12 = 26; these
// give not valid. A colour count of 0xFFFFFFFF runs off the end of the file and so is a read
// error, while 257 colours at 8 bits, one more than a byte can index, is not valid.
INSTANTIATE_TEST_SUITE_P(
    Headers, BitmapReaderTest,
    ::testing::Values(
        // Sound bitmaps of every depth and header the format defines.
        BitmapCase{"OneBit", BmpBuilder().build(), Outcome::kLoads},
        BitmapCase{"FourBit", BmpBuilder().bitsPerPixel(4).width(3).build(), Outcome::kLoads},
        BitmapCase{"EightBit", BmpBuilder().bitsPerPixel(8).width(3).build(), Outcome::kLoads},
        BitmapCase{"EightBitOneColourUsed", BmpBuilder().bitsPerPixel(8).coloursUsed(1).build(),
                   Outcome::kLoads},
        BitmapCase{"SixteenBit", BmpBuilder().bitsPerPixel(16).build(), Outcome::kLoads},
        BitmapCase{"TwentyFourBit", BmpBuilder().bitsPerPixel(24).width(3).build(),
                   Outcome::kLoads},
        BitmapCase{"TwentyFourBitWithPalette",
                   BmpBuilder().bitsPerPixel(24).coloursUsed(16).build(), Outcome::kLoads},
        BitmapCase{"ThirtyTwoBit", BmpBuilder().bitsPerPixel(32).build(), Outcome::kLoads},
        BitmapCase{"BitFields16", BmpBuilder().bitsPerPixel(16).compression(3).build(),
                   Outcome::kLoads},
        BitmapCase{"BitFields32In108ByteHeader",
                   BmpBuilder().headerSize(108).bitsPerPixel(32).compression(3).build(),
                   Outcome::kLoads},
        BitmapCase{"Header124Bytes", BmpBuilder().headerSize(124).bitsPerPixel(24).build(),
                   Outcome::kLoads},
        BitmapCase{"Header64Bytes", BmpBuilder().headerSize(64).build(), Outcome::kLoads},
        BitmapCase{"CoreHeader24Bit", BmpBuilder().headerSize(12).bitsPerPixel(24).build(),
                   Outcome::kLoads},
        BitmapCase{"CoreHeader8Bit", BmpBuilder().headerSize(12).bitsPerPixel(8).build(),
                   Outcome::kLoads},
        BitmapCase{"TopDown", BmpBuilder().height(-2).build(), Outcome::kLoads},
        // Damage the reader does not look at.
        BitmapCase{"PixelDataStopHalfway", BmpBuilder().pixels({1, 2, 3, 4}).build(),
                   Outcome::kLoads},
        BitmapCase{"NoPixelData", BmpBuilder().pixels(kNoPixels).build(), Outcome::kLoads},
        BitmapCase{"WrongFileSizeField", BmpBuilder().fileSizeField(123456).build(),
                   Outcome::kLoads},
        BitmapCase{"WrongPixelOffsetField", BmpBuilder().pixelOffsetField(0xFFFFFFF0).build(),
                   Outcome::kLoads},
        BitmapCase{"ImageSizeBeyondFile", BmpBuilder().imageSize(0xFFFFFFFF).build(),
                   Outcome::kLoads},
        BitmapCase{"BytesAfterPixelData", BmpBuilder().pixels(Bytes(200, 0xAB)).build(),
                   Outcome::kLoads},
        // Short files.
        BitmapCase{"OneByte", {0x42}, Outcome::kStreamReadError},
        BitmapCase{"ThirteenBytes", Cut(BmpBuilder().build(), 13), Outcome::kStreamReadError},
        BitmapCase{"EndsInsideHeaderSize", Cut(BmpBuilder().build(), 16), Outcome::kNotValid},
        BitmapCase{"EndsInsideInfoHeader", Cut(BmpBuilder().build(), 30), Outcome::kNotValid},
        BitmapCase{"EndsInsideCoreHeader", Cut(BmpBuilder().headerSize(12).build(), 24),
                   Outcome::kNotValid},
        BitmapCase{"ColourTableShort", BmpBuilder().colourEntries(1).pixels(kNoPixels).build(),
                   Outcome::kStreamReadError},
        BitmapCase{"ColourTableMissing",
                   BmpBuilder().bitsPerPixel(8).colourEntries(0).pixels(kNoPixels).build(),
                   Outcome::kStreamReadError},
        BitmapCase{"CoreColourTableShort",
                   BmpBuilder()
                       .headerSize(12)
                       .bitsPerPixel(8)
                       .colourEntries(255)
                       .pixels(kNoPixels)
                       .build(),
                   Outcome::kStreamReadError},
        BitmapCase{"MasksMissing",
                   BmpBuilder()
                       .bitsPerPixel(16)
                       .compression(3)
                       .masksAfterHeader(false)
                       .pixels({1, 2, 3, 4, 5, 6})
                       .build(),
                   Outcome::kStreamReadError},
        BitmapCase{"ColoursUsedBeyondAnyFile",
                   BmpBuilder().coloursUsed(0xFFFFFFFF).colourEntries(2).build(),
                   Outcome::kStreamReadError},
        // Signature and planes.
        BitmapCase{"SignatureMB", BmpBuilder().signature('M', 'B').build(), Outcome::kNotValid},
        BitmapCase{"SignatureLowerCase", BmpBuilder().signature('b', 'm').build(),
                   Outcome::kNotValid},
        BitmapCase{"PlanesZero", BmpBuilder().planes(0).build(), Outcome::kNotValid},
        BitmapCase{"PlanesTwo", BmpBuilder().planes(2).build(), Outcome::kNotValid},
        BitmapCase{"CorePlanesTwo", BmpBuilder().headerSize(12).planes(2).build(),
                   Outcome::kNotValid},
        // Header sizes that are neither 12 nor at least 40.
        BitmapCase{"HeaderSize0", BmpBuilder().headerSize(0).build(), Outcome::kNotValid},
        BitmapCase{"HeaderSize3", BmpBuilder().headerSize(3).build(), Outcome::kNotValid},
        BitmapCase{"HeaderSize4", BmpBuilder().headerSize(4).build(), Outcome::kNotValid},
        BitmapCase{"HeaderSize16", BmpBuilder().headerSize(16).build(), Outcome::kNotValid},
        BitmapCase{"HeaderSize39", BmpBuilder().headerSize(39).build(), Outcome::kNotValid},
        BitmapCase{"HeaderSizeBeyondFile", BmpBuilder().headerSize(0xFFFFFFFF).build(),
                   Outcome::kNotValid},
        // Headers no bitmap is made from.
        BitmapCase{"WidthZero", BmpBuilder().width(0).build(), Outcome::kNotValid},
        BitmapCase{"WidthNegative", BmpBuilder().width(-2).build(), Outcome::kNotValid},
        BitmapCase{"HeightZero", BmpBuilder().height(0).build(), Outcome::kNotValid},
        BitmapCase{"CoreWidthZero", BmpBuilder().headerSize(12).width(0).build(),
                   Outcome::kNotValid},
        BitmapCase{"HeightMostNegative", BmpBuilder().height(INT32_MIN).pixels(kNoPixels).build(),
                   Outcome::kNotValid},
        BitmapCase{"WidthMostPositive",
                   BmpBuilder().width(INT32_MAX).height(1).bitsPerPixel(32).build(),
                   Outcome::kNotValid},
        BitmapCase{"Declares60000Squared32Bit",
                   BmpBuilder().width(60000).height(60000).bitsPerPixel(32).build(),
                   Outcome::kNotValid},
        BitmapCase{"BitsPerPixel0", BmpBuilder().bitsPerPixel(0).build(), Outcome::kNotValid},
        BitmapCase{"BitsPerPixel2", BmpBuilder().bitsPerPixel(2).build(), Outcome::kNotValid},
        BitmapCase{"BitsPerPixel64", BmpBuilder().bitsPerPixel(64).build(), Outcome::kNotValid},
        BitmapCase{"CoreHeader32Bit", BmpBuilder().headerSize(12).bitsPerPixel(32).build(),
                   Outcome::kNotValid},
        BitmapCase{"BitFieldsAt24Bits", BmpBuilder().bitsPerPixel(24).compression(3).build(),
                   Outcome::kNotValid},
        BitmapCase{"BitFieldsAt8Bits", BmpBuilder().bitsPerPixel(8).compression(3).build(),
                   Outcome::kNotValid},
        BitmapCase{"Rle8At4Bits",
                   BmpBuilder().bitsPerPixel(4).compression(1).pixels({0, 1}).build(),
                   Outcome::kNotValid},
        BitmapCase{"Rle4At8Bits",
                   BmpBuilder().bitsPerPixel(8).compression(2).pixels({0, 1}).build(),
                   Outcome::kNotValid},
        BitmapCase{"Rle8TopDown",
                   BmpBuilder().bitsPerPixel(8).height(-2).compression(1).pixels({0, 1}).build(),
                   Outcome::kNotValid},
        BitmapCase{"CompressionJpeg", BmpBuilder().bitsPerPixel(24).compression(4).build(),
                   Outcome::kNotValid},
        BitmapCase{"CompressionPng", BmpBuilder().bitsPerPixel(24).compression(5).build(),
                   Outcome::kNotValid},
        BitmapCase{"CompressionAlphaBitFields",
                   BmpBuilder().bitsPerPixel(32).compression(6).build(), Outcome::kNotValid},
        BitmapCase{"CompressionAllOnes", BmpBuilder().compression(0xFFFFFFFF).build(),
                   Outcome::kNotValid},
        BitmapCase{"TooManyColours", BmpBuilder().bitsPerPixel(8).coloursUsed(257).build(),
                   Outcome::kNotValid}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

// Run-length data: a cursor walks the codes; what leaves the image or stops before the
// end-of-bitmap code does not decode.
struct RleCase {
    std::string name;
    int bitsPerPixel;  // 8: RLE8 over 4 x 2 pixels; 4: RLE4 over 5 x 2 pixels
    Bytes data;
    Outcome outcome;
    // Unset and 0 are different cases. Unset writes the length of data; 0 goes into the header as
    // it is, and the reader then takes row size times height, 4 x 2 = 8 bytes for RLE8.
    std::optional<uint32_t> imageSize = {};  // by default the data's own size
};
void PrintTo(const RleCase& c, std::ostream* os) { *os << c.name; }

class RunLengthTest : public ::testing::TestWithParam<RleCase> {};

// Builds the file around the codes. Compression 1 is RLE8 and 2 is RLE4. The RLE4 width is odd so
// that a full row ends in the middle of a byte. With empty data the image size also becomes 0, but
// there are still no codes to read, so Rle8NoData fails.
Bytes RunLengthBitmap(const RleCase& c) {
    const bool rle8 = c.bitsPerPixel == 8;
    return BmpBuilder()
        .bitsPerPixel(static_cast<uint16_t>(c.bitsPerPixel))
        .compression(rle8 ? 1 : 2)
        .width(rle8 ? 4 : 5)
        .height(2)
        .imageSize(c.imageSize.value_or(static_cast<uint32_t>(c.data.size())))
        .pixels(c.data)
        .build();
}

TEST_P(RunLengthTest, Outcome) { ExpectOutcome(RunLengthBitmap(GetParam()), GetParam().outcome); }

// The cursor may rest on the row just past the last, but no further: with 2 rows, a delta of 2 up
// loads and 3 up fails, and a third end-of-line fails where the second passed. Absolute runs are
// padded to an even number of bytes: three RLE4 pixels take 2 bytes and no padding, five take 3
// bytes and one of padding. In Rle8ImageSizeZeroCutsLongData just the first 8 of 14 bytes are
// taken, {0, 3, 1, 2, 3, 0, 1, 1}, which decode to four pixels but hold no end-of-bitmap code.
INSTANTIATE_TEST_SUITE_P(
    Codes, RunLengthTest,
    ::testing::Values(
        RleCase{"Rle8Runs", 8, {4, 1, 0, 0, 4, 2, 0, 1}, Outcome::kLoads},
        RleCase{"Rle8EndOfLineAfterLastRow", 8, {4, 1, 0, 0, 4, 2, 0, 0, 0, 1}, Outcome::kLoads},
        RleCase{"Rle8EndOfBitmapEarly", 8, {2, 1, 0, 1}, Outcome::kLoads},
        RleCase{"Rle8Absolute", 8, {0, 3, 1, 2, 3, 0, 1, 9, 0, 1}, Outcome::kLoads},
        RleCase{"Rle8AbsoluteEven", 8, {0, 4, 1, 2, 3, 4, 0, 1}, Outcome::kLoads},
        RleCase{"Rle8Delta", 8, {0, 2, 2, 1, 2, 5, 0, 1}, Outcome::kLoads},
        RleCase{"Rle8DeltaToRowPastLast", 8, {0, 2, 0, 2, 0, 1}, Outcome::kLoads},
        RleCase{"Rle8BytesAfterEndIgnored", 8, {0, 1, 0xFF, 0xFF, 0xFF}, Outcome::kLoads},
        RleCase{"Rle8ImageSizeZeroTakesRowSize", 8, {4, 1, 0, 0, 4, 2, 0, 1}, Outcome::kLoads, 0},
        RleCase{"Rle8TwoEndOfLinesAfterLastRow",
                8,
                {4, 1, 0, 0, 4, 2, 0, 0, 0, 0, 0, 1},
                Outcome::kNotValid},
        RleCase{"Rle8RunPastRowEnd", 8, {5, 1, 0, 1}, Outcome::kNotValid},
        RleCase{"Rle8RunsAddUpPastRowEnd", 8, {3, 1, 2, 1, 0, 1}, Outcome::kNotValid},
        RleCase{"Rle8AbsolutePastRowEnd", 8, {0, 5, 1, 2, 3, 4, 5, 0, 0, 1}, Outcome::kNotValid},
        RleCase{"Rle8DeltaPastRightEdge", 8, {0, 2, 5, 0, 0, 1}, Outcome::kNotValid},
        RleCase{"Rle8DeltaPastTop", 8, {0, 2, 0, 3, 0, 1}, Outcome::kNotValid},
        RleCase{
            "Rle8PixelsPastLastRow", 8, {4, 1, 0, 0, 4, 1, 0, 0, 1, 1, 0, 1}, Outcome::kNotValid},
        RleCase{"Rle8NoEndOfBitmap", 8, {4, 1, 0, 0, 4, 1}, Outcome::kNotValid},
        RleCase{"Rle8EndsInsideCode", 8, {4, 1, 0}, Outcome::kNotValid},
        RleCase{"Rle8EndsInsideDelta", 8, {0, 2, 1}, Outcome::kNotValid},
        RleCase{"Rle8EndsInsideAbsolute", 8, {0, 3, 1, 2}, Outcome::kNotValid},
        RleCase{"Rle8AbsolutePaddingMissing", 8, {0, 3, 1, 2, 3}, Outcome::kNotValid},
        RleCase{"Rle8NoData", 8, {}, Outcome::kNotValid},
        RleCase{"Rle8ImageSizeCutsEnd", 8, {4, 1, 0, 0, 4, 2, 0, 1}, Outcome::kNotValid, 6},
        RleCase{"Rle8ImageSizeZeroCutsLongData",
                8,
                {0, 3, 1, 2, 3, 0, 1, 1, 0, 0, 4, 1, 0, 1},
                Outcome::kNotValid,
                0},
        RleCase{"Rle4Runs", 4, {5, 0x12, 0, 0, 5, 0x34, 0, 1}, Outcome::kLoads},
        RleCase{"Rle4AbsoluteUnpadded", 4, {0, 3, 0x12, 0x30, 2, 0x11, 0, 1}, Outcome::kLoads},
        RleCase{"Rle4AbsolutePadded", 4, {0, 5, 0x12, 0x34, 0x50, 0, 0, 1}, Outcome::kLoads},
        RleCase{"Rle4AbsolutePaddingMissing", 4, {0, 5, 0x12, 0x34, 0x50}, Outcome::kNotValid},
        RleCase{"Rle4RunPastRowEnd", 4, {6, 0x12, 0, 1}, Outcome::kNotValid},
        RleCase{
            "Rle4AbsolutePastRowEnd", 4, {0, 6, 0x12, 0x34, 0x56, 0, 0, 1}, Outcome::kNotValid}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

// What the reader keeps: the sizes from the header, and how many pixel bytes it took.
struct KeptCase {
    std::string name;
    Bytes bytes;
    // The height is the magnitude, with the sign kept apart in topDown: a header height of -3 is
    // expected as 3 and true.
    int width, height;
    bool topDown;
    // Colour table entries: 2 at 1 bit, 256 at 8 bits, and 0 in the cases at 16 and 24 bits, which
    // have no table.
    int colourCount;
    // The smaller of what the header asks for and what the file still holds. Rows are padded to 4
    // bytes, so 3 x 5 pixels at 1 bit ask for 20 bytes, but a file with 7 left gives 7.
    uint64_t pixelBytes;
};
void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.name; }

class BitmapKeptTest : public ::testing::TestWithParam<KeptCase> {};

// Loads without a try block, so a refused file fails the case through the escaping exception
// before a field is compared.
TEST_P(BitmapKeptTest, Fields) {
    const KeptCase& c = GetParam();
    TBitmap bitmap;
    bitmap.LoadFromBytes(c.bytes);
    EXPECT_EQ(bitmap.Width(), c.width);
    EXPECT_EQ(bitmap.Height(), c.height);
    EXPECT_EQ(bitmap.TopDown(), c.topDown);
    EXPECT_EQ(bitmap.ColourCount(), c.colourCount);
    EXPECT_EQ(bitmap.PixelByteCount(), c.pixelBytes);
    EXPECT_FALSE(bitmap.Empty());
}

// An image size of 0xFFFFFFFF makes the pixel count show where reading began. With 20 pixel bytes
// in the file, masks left unread after a 40-byte header would give 32, and 12 bytes wrongly taken
// as masks after a 108-byte header would give 8. Both cases must give 20.
INSTANTIATE_TEST_SUITE_P(
    Fields, BitmapKeptTest,
    ::testing::Values(
        KeptCase{"RowSizeTimesHeight", BmpBuilder().pixels(Bytes(100)).build(), 2, 2, false, 2, 8},
        KeptCase{"ImageSizeSmallerThanFile", BmpBuilder().imageSize(4).build(), 2, 2, false, 2, 4},
        // Compared unsigned: an image size with the top bit set is large, not negative.
        KeptCase{"ImageSizeAllOnesTakesWhatIsLeft",
                 BmpBuilder().imageSize(0xFFFFFFFF).pixels(Bytes(20)).build(), 2, 2, false, 2, 20},
        KeptCase{"PixelDataStopEarly", BmpBuilder().width(3).height(5).pixels(Bytes(7)).build(), 3,
                 5, false, 2, 7},
        KeptCase{"TopDown", BmpBuilder().height(-3).build(), 2, 3, true, 2, 12},
        KeptCase{"EightBitTable", BmpBuilder().bitsPerPixel(8).width(3).build(), 3, 2, false, 256,
                 8},
        KeptCase{"CoreTableOfThreeByteEntries",
                 BmpBuilder().headerSize(12).bitsPerPixel(8).imageSize(0).pixels(Bytes(30)).build(),
                 2, 2, false, 256, 8},
        // The masks after a 40-byte header are read; a longer header holds them itself.
        KeptCase{"MasksAfter40ByteHeader",
                 BmpBuilder()
                     .bitsPerPixel(16)
                     .compression(3)
                     .imageSize(0xFFFFFFFF)
                     .pixels(Bytes(20))
                     .build(),
                 2, 2, false, 0, 20},
        KeptCase{"MasksInside108ByteHeader",
                 BmpBuilder()
                     .headerSize(108)
                     .bitsPerPixel(16)
                     .compression(3)
                     .imageSize(0xFFFFFFFF)
                     .pixels(Bytes(20))
                     .build(),
                 2, 2, false, 0, 20},
        KeptCase{"NoMasksAt24Bits",
                 BmpBuilder().bitsPerPixel(24).imageSize(0xFFFFFFFF).pixels(Bytes(20)).build(), 2,
                 2, false, 0, 20}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

// Under strict (the thorough rules), pixel data that stop before the last row, and an empty file,
// are damage; without it they load, as the header-only reading has them.
TEST(BitmapStrictTest, PixelDataThatStopEarlyAreDamage) {
    // rowsKept sets how many whole rows are in the file, whatever the header's height says:
    // bitmap(8, 4) declares 256 pixel bytes and holds 128. A negative height makes the picture
    // top-down.
    const auto bitmap = [](int32_t height, size_t rowsKept, size_t extra = 0) {
        Bytes pixels(32 * rowsKept + extra, 0x40);  // 10 pixels at 24 bits: 30 bytes, padded
        return BmpBuilder().bitsPerPixel(24).width(10).height(height).pixels(pixels).build();
    };
    struct Case {
        const char* name;
        Bytes bytes;
        std::string strictDetail;  // empty: loads under strict too
        // Set just for the top-down cut. A bottom-up file stores the lowest row first, so its 4
        // surviving rows are the bottom of the picture and no intact part starts at the top;
        // top-down, the same 4 rows are the first 4 of 8.
        std::optional<IntactPart> intact;
    };
    // The detail counts the rows in the file in either direction, so both half cuts share one
    // text. Spare bytes after the last row are no damage even under strict.
    const Case cases[] = {
        {"Whole", bitmap(8, 8), "", std::nullopt},
        {"BytesAfterTheRows", bitmap(8, 8, 100), "", std::nullopt},
        {"BottomUpCutInHalf", bitmap(8, 4),
         "BMP: the pixel data end before the last row (4 of 8 rows in the file)", std::nullopt},
        {"TopDownCutInHalf", bitmap(-8, 4),
         "BMP: the pixel data end before the last row (4 of 8 rows in the file)", IntactPart{4, 8}},
        {"NoRowAtAll", bitmap(8, 0),
         "BMP: the pixel data end before the last row (0 of 8 rows in the file)", std::nullopt},
        {"EmptyFile", {}, "BMP: the file is empty", std::nullopt},
    };
    FormatSettings strict;
    strict.strict = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Run for the damaged cases as well: it pins down that the default settings accept the
        // same bytes, so the failure below comes from strict alone.
        EXPECT_TRUE(testing::ReadWith<TBitmap>(c.bytes).loaded);
        const testing::ReadOutcome got = testing::ReadWith<TBitmap>(c.bytes, strict);
        if (c.strictDetail.empty()) {
            EXPECT_TRUE(got.loaded) << got.detail;
            continue;
        }
        EXPECT_FALSE(got.loaded);
        // The general message is the one a bad header gets; what strict found is told apart by the
        // detail.
        EXPECT_EQ(got.error, "Bitmap image is not valid");
        EXPECT_EQ(got.detail, c.strictDetail);
        EXPECT_EQ(got.intact, c.intact);
    }
}

// A sound bitmap is loaded first so that the empty load has something to clear. On a fresh TBitmap
// the same checks could pass even if loading nothing left old fields untouched.
TEST(BitmapReaderTest, EmptyFileIsAnEmptyBitmap) {
    TBitmap bitmap;
    bitmap.LoadFromBytes(BmpBuilder().build());
    ASSERT_FALSE(bitmap.Empty());
    bitmap.LoadFromBytes({});
    EXPECT_TRUE(bitmap.Empty());
    EXPECT_EQ(bitmap.Width(), 0);
    EXPECT_EQ(bitmap.Height(), 0);
}

// A file cut at every length gives the verdict of the part the cut falls in.
TEST(BitmapReaderTest, CutAtEveryLength) {
    struct Fixture {
        const char* name;
        Bytes bytes;
        size_t headerEnd;  // 14 + info-header size
        // Where the colour table or the masks end: 256 entries of 4 bytes are 1024, 16 core-header
        // entries of 3 bytes are 48, and three 4-byte masks are 12.
        size_t tableEnd;
        Outcome afterTable;  // a cut inside the pixel data
    };
    // Cuts inside the pixel data load for the uncompressed fixtures, since missing rows are
    // tolerated without strict. The run-length fixture ends with its end-of-bitmap code {0, 1}, so
    // losing even the last byte leaves it undecodable.
    const Fixture fixtures[] = {
        {"info header", BmpBuilder().bitsPerPixel(8).width(3).build(), 54, 54 + 1024,
         Outcome::kLoads},
        {"core header", BmpBuilder().headerSize(12).bitsPerPixel(4).width(3).build(), 26, 26 + 48,
         Outcome::kLoads},
        {"bit fields", BmpBuilder().bitsPerPixel(16).compression(3).build(), 54, 54 + 12,
         Outcome::kLoads},
        {"run-length",
         BmpBuilder()
             .bitsPerPixel(8)
             .compression(1)
             .width(4)
             .imageSize(10)
             .pixels({0, 3, 1, 2, 3, 0, 0, 0, 0, 1})
             .build(),
         54, 54 + 1024, Outcome::kNotValid},
    };
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        // Runs up to and including the full size, so the uncut file is checked as well.
        for (size_t length = 0; length <= f.bytes.size(); ++length) {
            SCOPED_TRACE(length);
            Outcome expected = Outcome::kLoads;
            // Must come before the test against 14: an empty file loads as an empty bitmap, though
            // 1 to 13 bytes are a read error. The full length needs the exception too, because the
            // whole run-length fixture loads where a shorter cut does not.
            if (length == 0 || length == f.bytes.size()) {
                expected = Outcome::kLoads;
            } else if (length < 14) {
                expected = Outcome::kStreamReadError;
            } else if (length < f.headerEnd) {
                expected = Outcome::kNotValid;
            } else if (length < f.tableEnd) {
                // A cut exactly at headerEnd belongs here, as the header is whole and the table
                // has no bytes at all. Likewise a cut exactly at tableEnd goes to the last branch,
                // with no pixel data.
                expected = Outcome::kStreamReadError;
            } else {
                expected = f.afterTable;
            }
            ExpectOutcome(Cut(f.bytes, length), expected);
        }
    }
}

// Whatever a byte is changed to, the reader loads or fails with one of its own errors: no
// crash, no read outside the data, no other exception. Run under the sanitizers to see reads.
TEST(BitmapReaderTest, EveryByteChangedGivesAVerdict) {
    // The two run-length fixtures cover the kinds of code between them: absolute runs with
    // padding, end of line, delta, an encoded run and end of bitmap. The delta in the RLE8 data
    // moves from row 1 to row 2, just past the last row, so raising its vertical step takes the
    // cursor out of the image.
    const Bytes fixtures[] = {
        BmpBuilder().bitsPerPixel(8).width(3).build(),
        BmpBuilder().headerSize(12).bitsPerPixel(24).build(),
        BmpBuilder().headerSize(108).bitsPerPixel(32).compression(3).build(),
        BmpBuilder()
            .bitsPerPixel(8)
            .compression(1)
            .width(4)
            .imageSize(14)
            .pixels({0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 1, 1, 0, 1})
            .build(),
        BmpBuilder()
            .bitsPerPixel(4)
            .compression(2)
            .width(5)
            .imageSize(12)
            .pixels({0, 5, 0x12, 0x34, 0x50, 0, 0, 0, 5, 0x11, 0, 1})
            .build(),
    };
    // Edge values: after a zero byte, 0, 1 and 2 are the run-length escapes and 3 is the shortest
    // absolute run. 0x7F and 0x80 lie on either side of the sign bit when they land in the top
    // byte of a field, and 0xFF is the largest byte.
    const uint8_t values[] = {0x00, 0x01, 0x02, 0x03, 0x7F, 0x80, 0xFF};
    for (const Bytes& fixture : fixtures) {
        // A fixture that did not load unchanged would be turned away early, and the changes would
        // never reach the code behind that point.
        ASSERT_NO_THROW(TBitmap().LoadFromBytes(fixture));
        for (size_t at = 0; at < fixture.size(); ++at) {
            for (uint8_t value : values) {
                // Starts from the intact fixture each time, so one byte at most differs and
                // changes do not pile up.
                Bytes changed = fixture;
                changed[at] = value;
                TBitmap bitmap;
                // Loading and failing are both accepted, so there is nothing to assert. An
                // exception of another type passes this handler and fails the test.
                try {
                    bitmap.LoadFromBytes(changed);
                } catch (const EVelbrinError&) {
                }
            }
        }
    }
}

// Through the picture load test: the extension picks the bitmap reader, and an empty bitmap
// replaces the picture held before.
TEST(BitmapLoadFromFileTest, EmptyBmpLeavesAnEmptyBitmapInTheHolder) {
    testing::TempDir dir;
    testing::WriteFile(dir / "good.bmp", BmpBuilder().build());
    testing::WriteFile(dir / "empty.bmp", {});
    TPicture holder;
    // The holder must have a picture with content before the empty file arrives, or the later
    // checks would not show that it was replaced.
    holder.LoadFromFile(dir / "good.bmp");
    ASSERT_NE(holder.Graphic(), nullptr);
    ASSERT_FALSE(holder.Graphic()->Empty());

    holder.LoadFromFile(dir / "empty.bmp");
    ASSERT_NE(holder.Graphic(), nullptr);
    // The holder has a graphic of the bitmap kind that is empty, which is not the same as having
    // no graphic.
    EXPECT_STREQ(holder.Graphic()->KindName(), "TBitmap");
    EXPECT_TRUE(holder.Graphic()->Empty());
    EXPECT_EQ(holder.Graphic()->Width(), 0);
    EXPECT_EQ(holder.Graphic()->Height(), 0);
}

TEST(BitmapLoadFromFileTest, BadBmpFailsAndKeepsThePictureHeld) {
    testing::TempDir dir;
    // Width 7 differs from the builder's default of 2, which planes.bmp has, so the last check can
    // tell which picture is held. The upper-case extension also shows that the reader is picked
    // without regard to case.
    testing::WriteFile(dir / "good.BMP", BmpBuilder().width(7).build());
    testing::WriteFile(dir / "planes.bmp", BmpBuilder().planes(2).build());
    TPicture holder;
    holder.LoadFromFile(dir / "good.BMP");
    EXPECT_THAT([&] { holder.LoadFromFile(dir / "planes.bmp"); },
                ThrowsMessage<EInvalidGraphic>(StrEq("Bitmap image is not valid")));
    // The failed load must leave the holder as it was: the earlier graphic is still there, neither
    // dropped nor half overwritten.
    ASSERT_NE(holder.Graphic(), nullptr);
    EXPECT_EQ(holder.Graphic()->Width(), 7);
}

}  // namespace
}  // namespace velbrin
