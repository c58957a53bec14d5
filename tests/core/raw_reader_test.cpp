// The camera RAW reader on a real Canon CR2 (Debian's rawtran-doc), on DNGs built here from that
// file's own sensor data, and on TIFF-based, RAF and CR3 files built here, whole and damaged.

#include "formats/raw_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libraw/libraw.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "check/file_verdict.h"
#include "check/format_registry.h"
#include "check/scan.h"
#include "formats/decode_budget.h"
#include "formats/format_settings.h"
#include "jpeg/embedded_jpeg.h"
#include "support/jpeg_builder.h"
#include "support/load_outcome.h"
#include "support/picture_builders.h"
#include "support/raw_jp2_builders.h"
#include "support/webp_tiff_builders.h"

namespace velbrin {
namespace {

using testing::Bytes;
using testing::Cut;
using ::testing::HasSubstr;
using testing::RawLayout;
using testing::RawRecipe;
using testing::ReadOutcome;
using testing::ReadWith;

// Canon EOS 30D, 8.2 megapixels: a JPEG preview in IFD 0, a thumbnail in IFD 1, an RGB picture
// in IFD 2 and the lossless-JPEG sensor data, written last, in IFD 3.
constexpr const char* kCr2 = "/usr/share/doc/rawtran/IMG_5952.CR2";
constexpr size_t kCr2PreviewOffset = 83355;  // IFD 0's one strip
constexpr size_t kCr2PreviewLength = 373174;

// The RAW reader as the core makes it, its embedded JPEGs tested by the completeness test.
ReadOutcome Load(const Bytes& file, const FormatSettings& settings = {}) {
    TRawImage reader(settings, TestEmbeddedJpeg);
    return ReadWith(reader, file);
}

const Bytes& Cr2() {
    static const Bytes file = [] {
        EXPECT_TRUE(std::filesystem::exists(kCr2)) << kCr2 << ": install rawtran-doc";
        return testing::ReadFile(kCr2);
    }();
    return file;
}

// A 256 x 192 crop of the CR2's own sensor data (LibRaw's unpack of it), at an even place so
// that its filter pattern keeps its phase.
const std::vector<uint16_t>& Cr2Sensor() {
    static const std::vector<uint16_t> crop = [] {
        std::vector<uint16_t> pixels;
        auto raw = std::make_unique<LibRaw>();
        if (raw->open_file(kCr2) != LIBRAW_SUCCESS || raw->unpack() != LIBRAW_SUCCESS) {
            ADD_FAILURE() << "LibRaw cannot read " << kCr2;
            return pixels;
        }
        const auto& s = raw->imgdata.sizes;
        const int left = (s.left_margin + 600) & ~1, top = (s.top_margin + 400) & ~1;
        for (int y = 0; y < 192; ++y) {
            for (int x = 0; x < 256; ++x) {
                pixels.push_back(
                    raw->imgdata.rawdata.raw_image[(top + y) * s.raw_pitch / 2 + left + x]);
            }
        }
        return pixels;
    }();
    return crop;
}

Bytes Appended(Bytes file, const Bytes& tail) {
    file.insert(file.end(), tail.begin(), tail.end());
    return file;
}

Bytes ZeroedTail(Bytes file, int percent) {
    const size_t n = file.size() * percent / 100;
    std::fill(file.end() - static_cast<long>(n), file.end(), 0);
    return file;
}

Bytes Junk(size_t n) {
    Bytes junk(n);
    for (size_t i = 0; i < n; ++i)
        junk[i] = static_cast<uint8_t>(testing::MixBits(static_cast<uint32_t>(i), 7));
    return junk;
}

// The table of damage every RAW file must tell: every cut, the last 1, 16 and 1000 bytes
// missing, the last 1, 10 and 30 % zeroed fail; junk and zeros appended pass. Zeros in
// uncompressed sensor data are samples like any other: nothing can see them (`zerosShow` false).
void ExpectDamageTable(const Bytes& file, bool zerosShow = true) {
    const FormatSettings settings;
    std::vector<size_t> lengths = {file.size() - 1, file.size() - 16};
    if (file.size() > 2000) lengths.push_back(file.size() - 1000);
    for (size_t length = 0; length < file.size(); length += file.size() / 23 + 1) {
        lengths.push_back(length);
    }
    for (const size_t length : lengths) {
        const ReadOutcome verdict = Load(Cut(file, length), settings);
        EXPECT_FALSE(verdict.loaded) << "cut to " << length << " of " << file.size();
        EXPECT_EQ(verdict.error, "RAW image is not valid") << "cut to " << length;
    }
    for (const int percent : {1, 10, 30}) {
        const ReadOutcome verdict = Load(ZeroedTail(file, percent), settings);
        EXPECT_EQ(verdict.error, zerosShow ? "RAW image is not valid" : "")
            << percent << " % zeroed";
    }
    for (const Bytes& tail : {Junk(1000), Bytes(1000, 0)}) {
        const ReadOutcome verdict = Load(Appended(file, tail), settings);
        EXPECT_TRUE(verdict.loaded) << tail[0] << ": " << verdict.detail;
    }
}

TEST(RawReaderTest, TheRealCr2PassesWithItsPreviews) {
    TRawImage reader({}, TestEmbeddedJpeg);
    const ReadOutcome verdict = ReadWith(reader, Cr2());
    EXPECT_TRUE(verdict.loaded) << verdict.detail;
    EXPECT_EQ(reader.PreviewsTested(), 2);  // IFD 0's JPEG and IFD 1's thumbnail; IFD 2 is RGB
    EXPECT_EQ(reader.Width(), 3522);        // LibRaw's visible area of the 3596 x 2360 sensor
    EXPECT_EQ(reader.Height(), 2348);
}

TEST(RawReaderTest, TheRealCr2FailsEveryDamageOfTheTable) { ExpectDamageTable(Cr2()); }

TEST(RawReaderTest, TheRealCr2sLastByteIsPartOfItsSensorData) {
    const ReadOutcome verdict = Load(Cut(Cr2(), Cr2().size() - 1));
    EXPECT_THAT(verdict.detail, HasSubstr("strip 0 of 1 (6771845 bytes at offset 751441) lies "
                                          "past the end of the file"));
}

// A zeroed tail loses the sensor data's EOI marker, which the walk sees; zeros inside the data
// only LibRaw's error count sees (its unpack returns success on them).
TEST(RawReaderTest, ZeroedSensorData) {
    EXPECT_THAT(Load(ZeroedTail(Cr2(), 10)).detail,
                HasSubstr("the lossless JPEG of strip 0 of 1 does not end with its EOI marker"));
    Bytes middle = Cr2();
    std::fill(middle.begin() + static_cast<long>(middle.size() / 2),
              middle.begin() + static_cast<long>(middle.size() / 2 + 50000), 0);
    EXPECT_THAT(Load(middle).detail,
                HasSubstr("RAW: LibRaw found corrupt sensor data near offset"));
}

// LibRaw never looks at a preview: the JPEG test does.
TEST(RawReaderTest, ADamagedPreviewFailsThroughTheJpegTest) {
    Bytes file = Cr2();
    ASSERT_EQ(file[kCr2PreviewOffset], 0xFF);
    ASSERT_EQ(file[kCr2PreviewOffset + 1], 0xD8);
    const size_t end = kCr2PreviewOffset + kCr2PreviewLength;
    std::fill(file.begin() + static_cast<long>(end - kCr2PreviewLength / 3),
              file.begin() + static_cast<long>(end), 0);
    const ReadOutcome verdict = Load(file);
    EXPECT_EQ(verdict.error, "RAW image is not valid");
    EXPECT_THAT(verdict.detail, HasSubstr("IFD 0 (at offset 16)'s JPEG picture is cut off"));
}

struct BuiltCase {
    std::string name;
    RawRecipe recipe;
    bool zerosShow = true;
};
void PrintTo(const BuiltCase& c, std::ostream* os) { *os << c.name; }

RawRecipe FromCr2(RawRecipe recipe) {
    recipe.width = 256;
    recipe.height = 192;
    recipe.sensor = Cr2Sensor();
    return recipe;
}

class BuiltRawTest : public ::testing::TestWithParam<BuiltCase> {};

TEST_P(BuiltRawTest, PassesWholeAndFailsEveryDamageOfTheTable) {
    const Bytes file = testing::BuildRaw(GetParam().recipe);
    EXPECT_TRUE(SniffRaw(file));
    TRawImage reader({}, TestEmbeddedJpeg);
    const ReadOutcome verdict = ReadWith(reader, file);
    ASSERT_TRUE(verdict.loaded) << verdict.error << ": " << verdict.detail;
    EXPECT_EQ(reader.PreviewsTested(), GetParam().recipe.preview ? 1 : 0);
    ExpectDamageTable(file, GetParam().zerosShow);
}

INSTANTIATE_TEST_SUITE_P(
    Dng, BuiltRawTest,
    ::testing::Values(BuiltCase{"LosslessFromCr2",
                                FromCr2({.kind = RawRecipe::Kind::kLosslessCfa})},
                      BuiltCase{"LosslessWithoutPreview",
                                FromCr2({.kind = RawRecipe::Kind::kLosslessCfa, .preview = false})},
                      BuiltCase{"LossyFromCr2", FromCr2({.kind = RawRecipe::Kind::kLossyLinear})},
                      BuiltCase{"UncompressedFromCr2", FromCr2({}), false},
                      BuiltCase{"UncompressedOneStrip", FromCr2({.rowsPerStrip = 192}), false}),
    [](const auto& row) { return row.param.name; });

// TIFF-based files of other makers, as their cameras lay them out (a preview in IFD 0, the sensor
// data in its SubIFD) but without a DNG version: LibRaw reads their uncompressed data whatever
// the make, and the structure walk sees their cuts.
INSTANTIATE_TEST_SUITE_P(
    OtherMakes, BuiltRawTest,
    ::testing::Values(
        BuiltCase{
            "Nikon", {.dng = false, .make = "NIKON CORPORATION", .model = "NIKON D850"}, false},
        BuiltCase{"Sony", {.dng = false, .make = "SONY", .model = "ILCE-7M3"}, false},
        BuiltCase{"Pentax", {.dng = false, .make = "PENTAX", .model = "PENTAX K-1"}, false},
        BuiltCase{"CanonR6", {.dng = false, .make = "Canon", .model = "Canon EOS R6"}, false},
        BuiltCase{"Unknown", {.dng = false, .make = "Velbrin", .model = "Test Camera 1"}, false}),
    [](const auto& row) { return row.param.name; });

TEST(RawReaderTest, ACutInTheSensorStripsKeepsTheRowsAbove) {
    RawLayout layout;
    const Bytes file = testing::BuildRaw(FromCr2({.rowsPerStrip = 16}), &layout);
    const size_t strip = size_t{16} * 256 * 2;
    const ReadOutcome verdict = Load(Cut(file, layout.sensorOffset + 5 * strip + 100));
    EXPECT_THAT(verdict.detail, HasSubstr("strip 5 of 12"));
    EXPECT_EQ(verdict.intact, (IntactPart{80, 192}));
}

// A flipped bit of uncompressed sensor data is still a picture: without a checksum nothing can
// see it. A flipped offset can.
TEST(RawReaderTest, FlippedBytes) {
    RawLayout layout;
    Bytes file = testing::BuildRaw(FromCr2({}), &layout);
    Bytes sample = file;
    sample[layout.sensorOffset + 5000] ^= 0x10;
    EXPECT_TRUE(Load(sample).loaded);
    Bytes offset = file;
    // The sensor directory's first entries: NewSubfileType, ImageWidth, ImageLength ... the
    // strip offsets' value lies out of line, so flip the high byte of the header's IFD offset.
    offset[7] ^= 0x40;
    EXPECT_EQ(Load(offset).error, "RAW image is not valid");
}

// LibRaw drops libjpeg's warnings about a lossy DNG's tiles; --strict decodes them itself.
TEST(RawReaderTest, StrictDecodesTheTilesOfALossyDng) {
    RawLayout layout;
    Bytes file = testing::BuildRaw(FromCr2({.kind = RawRecipe::Kind::kLossyLinear}), &layout);
    // A marker in the middle of the first tile's entropy-coded data.
    const size_t scan = testing::FindMarker(
        Bytes(file.begin() + static_cast<long>(layout.sensorOffset), file.end()), 0xDA);
    ASSERT_NE(scan, std::string::npos);
    const size_t at = layout.sensorOffset + scan + 30;
    file[at] = 0xFF;
    file[at + 1] = 0xD5;
    const ReadOutcome lenient = Load(file);
    EXPECT_TRUE(lenient.loaded) << lenient.detail;
    FormatSettings strict;
    strict.strict = true;
    const ReadOutcome verdict = Load(file, strict);
    EXPECT_EQ(verdict.error, "RAW image is not valid");
    EXPECT_THAT(verdict.detail, HasSubstr("'s tile 0: Corrupt JPEG data"));
}

TEST(RawReaderTest, ABombFailsAtThePixelCapBeforeUnpacking) {
    const Bytes file = testing::BuildRaw({.bigWidth = 60000, .bigHeight = 60000});
    const ReadOutcome verdict = Load(file);
    EXPECT_FALSE(verdict.loaded);
    EXPECT_NE(verdict.outcome, Outcome::kNotChecked);
    EXPECT_THAT(verdict.error,
                ::testing::AnyOf("RAW image exceeds the pixel limit", "RAW image is not valid"));
    FormatSettings small;
    small.maxPixels = 1000;
    EXPECT_EQ(Load(testing::BuildRaw({}), small).error, "RAW image exceeds the pixel limit");
    small.maxPixels = 0;
    small.budget = std::make_shared<DecodeBudget>(uint64_t{40} << 20);
    const ReadOutcome memory = Load(testing::BuildRaw({.width = 2048, .height = 1024}), small);
    EXPECT_EQ(memory.error, "RAW image exceeds the memory limit");
    EXPECT_EQ(memory.detail, "unpacking needs about 48 MiB, more than the memory limit of 40 MiB");
    EXPECT_EQ(small.budget->InUse(), 0u);
}

// ---- RAF and CR3, built here: the structure walk's part

Bytes Raf(const Bytes& jpeg, size_t metaLength, size_t sensorLength) {
    Bytes file = {'F', 'U', 'J', 'I', 'F', 'I', 'L', 'M', 'C', 'C', 'D', '-', 'R', 'A', 'W', ' '};
    const std::string rest = "0201FF129502X-T00000000000000000000000000000000";
    file.insert(file.end(), rest.begin(), rest.end());
    file.resize(0x54, 0);
    const uint32_t jpegAt = 0x100;
    const uint32_t metaAt = jpegAt + static_cast<uint32_t>(jpeg.size());
    const uint32_t sensorAt = metaAt + static_cast<uint32_t>(metaLength);
    for (const uint32_t v :
         {jpegAt, static_cast<uint32_t>(jpeg.size()), metaAt, static_cast<uint32_t>(metaLength),
          sensorAt, static_cast<uint32_t>(sensorLength)}) {
        for (int shift = 24; shift >= 0; shift -= 8)
            file.push_back(static_cast<uint8_t>(v >> shift));
    }
    file.resize(jpegAt, 0);
    file.insert(file.end(), jpeg.begin(), jpeg.end());
    file.resize(sensorAt + sensorLength, 0x5A);
    return file;
}

void PutBox(Bytes& out, const char* type, const Bytes& body) {
    const uint32_t size = static_cast<uint32_t>(body.size() + 8);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(size >> shift));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
}

Bytes BigEndian(std::initializer_list<uint64_t> values, int bytes) {
    Bytes out;
    for (const uint64_t v : values) {
        for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(v >> shift));
    }
    return out;
}

// ftyp, a movie box with one track of two chunks (3000 and 5000 bytes), and the media data that
// should hold them.
Bytes Cr3(size_t mdatLength = 8000) {
    Bytes ftyp;
    PutBox(ftyp, "ftyp", {'c', 'r', 'x', ' ', 0, 0, 0, 1, 'c', 'r', 'x', ' ', 'i', 's', 'o', 'm'});
    const auto track = [](uint64_t mdatAt) {
        Bytes stsz = BigEndian({0, 0, 2, 3000, 5000}, 4);
        Bytes co64 = BigEndian({0, 2}, 4);
        const Bytes offsets = BigEndian({mdatAt + 8, mdatAt + 8 + 3000}, 8);
        co64.insert(co64.end(), offsets.begin(), offsets.end());
        Bytes stbl, minf, mdia, trak, moov;
        PutBox(stbl, "stsz", stsz);
        PutBox(stbl, "co64", co64);
        PutBox(minf, "stbl", stbl);
        PutBox(mdia, "minf", minf);
        PutBox(trak, "mdia", mdia);
        PutBox(moov, "trak", trak);
        Bytes box;
        PutBox(box, "moov", moov);
        return box;
    };
    const size_t moovSize = track(0).size();
    Bytes file = ftyp;
    const Bytes moov = track(ftyp.size() + moovSize);
    file.insert(file.end(), moov.begin(), moov.end());
    PutBox(file, "mdat", Bytes(mdatLength, 0x33));
    return file;
}

TEST(RawReaderTest, RafAndCr3AreSniffedAndTheirCutsFail) {
    const Bytes raf = Raf(testing::NoisyJpeg(64, 48, false), 64, 20000);
    const Bytes cr3 = Cr3();
    EXPECT_TRUE(SniffRaw(raf));
    EXPECT_TRUE(SniffRaw(cr3));
    for (const Bytes* file : {&raf, &cr3}) {
        for (const size_t keep :
             {file->size() - 1, file->size() - 16, file->size() / 2, size_t{90}}) {
            const ReadOutcome verdict = Load(Cut(*file, keep));
            EXPECT_EQ(verdict.error, "RAW image is not valid") << keep;
        }
    }
    EXPECT_THAT(Load(Cut(raf, raf.size() - 1)).detail,
                HasSubstr("the sensor data (20000 bytes at offset"));
    EXPECT_THAT(Load(Cut(cr3, cr3.size() - 1)).detail,
                HasSubstr("track 1's chunk 2 (5000 bytes at offset"));
    const Bytes longMdat = Cr3(9000);
    EXPECT_THAT(Load(Cut(longMdat, longMdat.size() - 1)).detail,
                HasSubstr("the 'mdat' box (9008 bytes at offset"));
    // A chunk that lies outside the file, in a file whose boxes are whole.
    const Bytes shortMdat = Cr3(4000);
    EXPECT_THAT(Load(shortMdat).detail, HasSubstr("track 1's chunk 2 (5000 bytes at offset"));
    EXPECT_NE(Load(shortMdat).outcome, Outcome::kNotChecked);
    // The RAF's JPEG preview goes through the JPEG test.
    Bytes badPreview = raf;
    std::fill(badPreview.begin() + 0x100 + 600, badPreview.begin() + 0x100 + 2000, 0);
    EXPECT_THAT(Load(badPreview).detail, HasSubstr("the RAF's JPEG preview"));
}

// A camera LibRaw does not know (as LibRaw 0.20 does not know the EOS R6's CR3): the structure
// is sound, and the sensor data cannot be judged. It is not checked, never damaged; its cuts
// are still damage, which the structure shows.
TEST(RawReaderTest, AnUnknownCameraIsNotCheckedNeverDamaged) {
    const ReadOutcome verdict = Load(Cr3());
    EXPECT_EQ(verdict.outcome, Outcome::kNotChecked);
    EXPECT_EQ(verdict.error, "RAW image is not checked");
    EXPECT_EQ(verdict.detail,
              "RAW: LibRaw 0.20.2-Release does not read the files of Canon; their structure is "
              "sound");
    const ReadOutcome raf = Load(Raf(testing::NoisyJpeg(64, 48, false), 64, 20000));
    EXPECT_EQ(raf.outcome, Outcome::kNotChecked) << raf.detail;
    const ReadOutcome cut = Load(Cut(Cr3(), Cr3().size() - 1));
    EXPECT_NE(cut.outcome, Outcome::kNotChecked);
    EXPECT_EQ(cut.error, "RAW image is not valid");
    // The scan's verdict: not checked, of the thorough rules and the content mode.
    FileTestSettings settings;
    settings.rules = Rules::kThorough;
    const FileVerdict scanned = TestFileContent("IMG_0001.CR3", Cr3(), settings);
    EXPECT_EQ(OutcomeOf(scanned), Outcome::kNotChecked);
    EXPECT_EQ(scanned.error, "RAW image is not checked");
    EXPECT_EQ(OutcomeOf(TestFileContent("IMG_0001.CR3", Cut(Cr3(), 2000), settings)),
              Outcome::kDamaged);
}

TEST(RawReaderTest, SniffsCameraDataNotEveryTiff) {
    EXPECT_FALSE(SniffRaw(testing::MakeTiff({})));
    EXPECT_TRUE(SniffRaw(Cr2()));
    const Bytes orf = {'I', 'I', 'R', 'O', 8, 0, 0, 0};
    const Bytes rw2 = {'I', 'I', 'U', 0, 8, 0, 0, 0};
    EXPECT_TRUE(SniffRaw(orf));
    EXPECT_TRUE(SniffRaw(rw2));
    for (size_t n = 0; n < 64; ++n) SniffRaw(Cut(Cr2(), n));  // never reads outside
    // In the content mode a DNG named .tif is RAW's, and a TIFF named .dng TIFF's.
    EXPECT_STREQ(SniffFormat(testing::BuildRaw({}), AllContentFormats())->name, "raw");
    EXPECT_STREQ(SniffFormat(testing::MakeTiff({}), AllContentFormats())->name, "tiff");
}

}  // namespace
}  // namespace velbrin
