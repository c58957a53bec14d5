/*
 * Feeds built, cut and altered metafile bytes to TMetafile and checks whether they load or with
 * which error they fail, then what a loaded object keeps. Two tables share one parameterised test,
 * one for enhanced metafiles and one for placeable Windows metafiles, and a second pair of fixture
 * and table checks sizes, units and form. Single tests follow for the kept bytes, for cuts at
 * every length and for changed bytes. The last group writes real files and loads them through
 * TPicture. Fixtures come from EmfBuilder and WmfBuilder, whose defaults build a file that loads,
 * so a case states just its deviation.
 */
#include "formats/metafile_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

using testing::Bytes;
using testing::Cut;
using ::testing::ElementsAreArray;
using testing::EmfBuilder;
using ::testing::StrEq;
using ::testing::ThrowsMessage;
using testing::WmfBuilder;

constexpr uint32_t kEmrSetMapMode = 17;
// In a Windows metafile the high byte of a record function gives the number of parameter words:
// 0x0103 carries one word, as in {8}, and 0x020C two, as in {500, 1000}.
constexpr uint16_t kMetaSetMapMode = 0x0103;
constexpr uint16_t kMetaSetWindowExt = 0x020C;

using Outcome = testing::LoadOutcome;

// Fixes the type under test and the text expected with kNotValid, so that the tables need to name
// just bytes and an outcome.
void ExpectOutcome(const Bytes& bytes, Outcome outcome) {
    testing::ExpectLoadOutcome<TMetafile>(bytes, outcome, "Metafile is not valid");
}

// Takes its first argument by value and returns that copy, so a fixture passed in by name stays as
// it was.
Bytes Append(Bytes bytes, const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return bytes;
}

// Flips the bits of mask in one byte, so a nonzero mask is certain to change it, whatever the
// builder wrote there. Mask 3 on a first byte of 1 gives 2, a different record type. An offset
// past the end throws from at() instead of writing outside the vector.
Bytes Xor(Bytes bytes, size_t at, uint8_t mask) {
    bytes.at(at) ^= mask;
    return bytes;
}

// Size of the default enhanced metafile, from which cases derive a declared size slightly too
// large or too small. It holds just for a builder without added records; a case that adds some has
// to compute its own size.
uint32_t EmfSize() { return static_cast<uint32_t>(EmfBuilder().build().size()); }

struct MetafileCase {
    std::string name;
    Bytes bytes;
    Outcome outcome;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MetafileCase. Without it a failing case would be printed as a dump of the struct's raw bytes.
void PrintTo(const MetafileCase& c, std::ostream* os) { *os << c.name; }

class MetafileReaderTest : public ::testing::TestWithParam<MetafileCase> {};

TEST_P(MetafileReaderTest, Outcome) { ExpectOutcome(GetParam().bytes, GetParam().outcome); }

// Two kinds of failure are kept apart. A declared size that reaches past the file is a read error;
// a structure that breaks the rules inside the available bytes is not valid. The third argument of
// record() overrides the size field: a map mode record takes 4 bytes of type, 4 of size and 4 of
// data, so 12 would be right, and 0, 10 and 0x1000 are each wrong in another way. Case names
// become part of the test names, so they must be unique and consist of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Enhanced, MetafileReaderTest,
    ::testing::Values(
        MetafileCase{"Emf", EmfBuilder().build(), Outcome::kLoads},
        MetafileCase{
            "EmfWithRecords",
            EmfBuilder().record(kEmrSetMapMode, {8, 0, 0, 0}).record(70, Bytes(13)).build(),
            Outcome::kLoads},
        MetafileCase{"BytesAfterDeclaredSizeIgnored",
                     EmfBuilder().trailing(Bytes(33, 0xEE)).build(), Outcome::kLoads},
        MetafileCase{"BytesAfterEofWithinDeclaredSize",
                     EmfBuilder().declaredSize(EmfSize() + 8).trailing(Bytes(8, 0xEE)).build(),
                     Outcome::kLoads},
        MetafileCase{"HeaderRecordOf88Bytes", EmfBuilder().headerRecordSize(88).build(),
                     Outcome::kLoads},
        MetafileCase{"DeclaredSizeBeyondFile", EmfBuilder().declaredSize(EmfSize() + 4).build(),
                     Outcome::kStreamReadError},
        MetafileCase{"DeclaredSizeAllOnes", EmfBuilder().declaredSize(0xFFFFFFFF).build(),
                     Outcome::kStreamReadError},
        MetafileCase{"OneByteMoreThanHeaderIsEnhanced", Cut(EmfBuilder().build(), 101),
                     Outcome::kStreamReadError},
        // A file of 100 bytes or fewer is never read as an enhanced metafile.
        MetafileCase{"HundredBytesIsReadAsPlaceable", Cut(EmfBuilder().build(), 100),
                     Outcome::kNotValid},
        MetafileCase{"WrongSignatureIsReadAsPlaceable", EmfBuilder().signature(0x464D4521).build(),
                     Outcome::kNotValid},
        MetafileCase{"FirstRecordType2IsReadAsPlaceable", Xor(EmfBuilder().build(), 0, 3),
                     Outcome::kNotValid},
        MetafileCase{"DeclaredSizeZero", EmfBuilder().declaredSize(0).build(), Outcome::kNotValid},
        MetafileCase{"DeclaredSize99", EmfBuilder().declaredSize(99).build(), Outcome::kNotValid},
        MetafileCase{"DeclaredSize100", EmfBuilder().declaredSize(100).build(), Outcome::kNotValid},
        MetafileCase{"EofPastDeclaredSize", EmfBuilder().declaredSize(EmfSize() - 4).build(),
                     Outcome::kNotValid},
        MetafileCase{"NoEofRecord", EmfBuilder().withoutEof().build(), Outcome::kNotValid},
        MetafileCase{"HeaderRecordOf84Bytes", EmfBuilder().headerRecordSize(84).build(),
                     Outcome::kNotValid},
        MetafileCase{"RecordSizeZero", EmfBuilder().record(kEmrSetMapMode, {}, 0).build(),
                     Outcome::kNotValid},
        MetafileCase{"RecordSizeNotMultipleOf4",
                     EmfBuilder().record(kEmrSetMapMode, {8, 0, 0, 0}, 10).build(),
                     Outcome::kNotValid},
        MetafileCase{"RecordPastDeclaredSize",
                     EmfBuilder().record(kEmrSetMapMode, {8, 0, 0, 0}, 0x1000).build(),
                     Outcome::kNotValid}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

// The cuts follow the layout: 22 bytes of placeable header, then 18 of metafile header. 21 and 22
// + 17 each stop one byte short of a header's end. A window extent record has 10 bytes (size 4,
// function 2, two parameters of 2), so 22 + 18 + 8 ends before its last parameter. Record sizes
// count 16-bit words and include the size and function fields, which makes 3 the least and 2 an
// error. The checksum sits in bytes 20 and 21; one case for each shows that both are compared.
// Unlike in the enhanced form, a cut here gives kNotValid.
INSTANTIATE_TEST_SUITE_P(
    Placeable, MetafileReaderTest,
    ::testing::Values(
        MetafileCase{"Placeable", WmfBuilder().build(), Outcome::kLoads},
        MetafileCase{"PlaceableWithRecords",
                     WmfBuilder()
                         .record(kMetaSetMapMode, {8})
                         .record(kMetaSetWindowExt, {500, 1000})
                         .build(),
                     Outcome::kLoads},
        MetafileCase{"Version1", WmfBuilder().metaVersion(0x0100).build(), Outcome::kLoads},
        MetafileCase{"DiskType", WmfBuilder().metaType(2).build(), Outcome::kLoads},
        MetafileCase{"BytesAfterEndRecordIgnored", Append(WmfBuilder().build(), Bytes(7, 0xEE)),
                     Outcome::kLoads},
        MetafileCase{"Empty", {}, Outcome::kNotValid},
        MetafileCase{"PlaceableHeaderShort", Cut(WmfBuilder().build(), 21), Outcome::kNotValid},
        MetafileCase{"WrongKey", WmfBuilder().key(0x9AC6CDD6).build(), Outcome::kNotValid},
        MetafileCase{"WrongChecksum", Xor(WmfBuilder().build(), 20, 0x01), Outcome::kNotValid},
        MetafileCase{"ChecksumHighByteWrong", Xor(WmfBuilder().build(), 21, 0x80),
                     Outcome::kNotValid},
        MetafileCase{"PlainWindowsMetafile", WmfBuilder().withoutPlaceableHeader().build(),
                     Outcome::kNotValid},
        MetafileCase{"NothingAfterPlaceableHeader", Cut(WmfBuilder().build(), 22),
                     Outcome::kNotValid},
        MetafileCase{"MetafileHeaderShort", Cut(WmfBuilder().build(), 22 + 17), Outcome::kNotValid},
        MetafileCase{"MetafileType3", WmfBuilder().metaType(3).build(), Outcome::kNotValid},
        MetafileCase{"MetafileHeaderOf8Words", WmfBuilder().metaHeaderWords(8).build(),
                     Outcome::kNotValid},
        MetafileCase{"MetafileVersion2", WmfBuilder().metaVersion(0x0200).build(),
                     Outcome::kNotValid},
        MetafileCase{"NoEndRecord", WmfBuilder().record(kMetaSetMapMode, {8}).withoutEnd().build(),
                     Outcome::kNotValid},
        MetafileCase{"RecordOf2Words", WmfBuilder().record(kMetaSetMapMode, {8}, 2).build(),
                     Outcome::kNotValid},
        MetafileCase{"RecordPastEnd", WmfBuilder().record(kMetaSetMapMode, {8}, 1000).build(),
                     Outcome::kNotValid},
        MetafileCase{"RecordSizeAllOnes",
                     WmfBuilder().record(kMetaSetMapMode, {8}, 0xFFFFFFFF).build(),
                     Outcome::kNotValid},
        MetafileCase{"CutInsideRecord",
                     Cut(WmfBuilder().record(kMetaSetWindowExt, {500, 1000}).build(), 22 + 18 + 8),
                     Outcome::kNotValid}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

// What a loaded metafile keeps: its sizes in 0.01 mm, its units per inch and its form.
struct KeptCase {
    std::string name;
    Bytes bytes;
    // The sizes keep their sign, so reversed bounds give negative values. An enhanced metafile is
    // expected to report 0 for inch, a placeable one the number in its header, even if that is 0.
    int mmWidth, mmHeight, inch;
    bool enhanced;
};
void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.name; }

class MetafileKeptTest : public ::testing::TestWithParam<KeptCase> {};

// Empty() is checked along with the fields because a load that succeeds must leave the object
// filled.
TEST_P(MetafileKeptTest, Fields) {
    const KeptCase& c = GetParam();
    TMetafile metafile;
    metafile.LoadFromBytes(c.bytes);
    EXPECT_EQ(metafile.MMWidth(), c.mmWidth);
    EXPECT_EQ(metafile.MMHeight(), c.mmHeight);
    EXPECT_EQ(metafile.Inch(), c.inch);
    EXPECT_EQ(metafile.Enhanced(), c.enhanced);
    EXPECT_FALSE(metafile.Empty());
}

// An enhanced size is right minus left of the frame: 2100 - 100 = 2000. For the widest frame the
// difference is 2^32 - 1, which wraps to -1 in 32 bits. A placeable size is the extent times 2540
// divided by the units per inch, rounded to nearest: 1000 * 2540 / 1440 = 1763.9 gives 1764, and
// 2540 / 96 = 26.46 gives 26. Halves go away from zero: 2540 / 1016 = 2.5 gives 3, and -2.5 gives
// -3. The widest bounds, 65535 * 2540 = 166458900, still fit an int.
INSTANTIATE_TEST_SUITE_P(
    Fields, MetafileKeptTest,
    ::testing::Values(
        KeptCase{"EmfFrame", EmfBuilder().frame(100, 200, 2100, 1200).build(), 2000, 1000, 0, true},
        KeptCase{"EmfFrameReversed", EmfBuilder().frame(2100, 1200, 100, 200).build(), -2000, -1000,
                 0, true},
        KeptCase{"EmfFrameWidest", EmfBuilder().frame(INT32_MIN, 0, INT32_MAX, 1).build(), -1, 1, 0,
                 true},
        KeptCase{"Placeable1000PerInch", WmfBuilder().bounds(0, 0, 1000, 500).build(), 2540, 1270,
                 1000, false},
        KeptCase{"PlaceableOffsetBounds",
                 WmfBuilder().bounds(-500, 100, 500, 600).unitsPerInch(1440).build(), 1764, 882,
                 1440, false},
        // 0 units per inch counts as 96 for the sizes and stays 0.
        KeptCase{"PlaceableZeroPerInch", WmfBuilder().bounds(0, 0, 96, 48).unitsPerInch(0).build(),
                 2540, 1270, 0, false},
        KeptCase{"RoundedDown", WmfBuilder().bounds(0, 0, 1, 3).unitsPerInch(96).build(), 26, 79,
                 96, false},
        KeptCase{"HalvesRoundedUp", WmfBuilder().bounds(0, 0, 1, 3).unitsPerInch(1016).build(), 3,
                 8, 1016, false},
        KeptCase{"NegativeHalvesRoundedDown",
                 WmfBuilder().bounds(1, 3, 0, 0).unitsPerInch(1016).build(), -3, -8, 1016, false},
        KeptCase{"WidestBounds",
                 WmfBuilder().bounds(-32768, -32768, 32767, 32767).unitsPerInch(1).build(),
                 166458900, 166458900, 1, false}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

// The bytes kept: the declared size of an enhanced metafile, the Windows metafile after a
// placeable header; the same through either reading operation.
TEST(MetafileReaderTest, KeepsTheMetafileBytes) {
    const Bytes emf = EmfBuilder().record(kEmrSetMapMode, {8, 0, 0, 0}).trailing({1, 2, 3}).build();
    const Bytes wmf = WmfBuilder().record(kMetaSetMapMode, {8}).build();
    // The three trailing bytes lie beyond the declared size and are expected to be dropped.
    const Bytes emfKept(emf.begin(), emf.end() - 3);
    // 22 is the length of the placeable header, which is checked on loading but not kept.
    const Bytes wmfKept(wmf.begin() + 22, wmf.end());

    TMetafile fromBytes;
    fromBytes.LoadFromBytes(emf);
    EXPECT_THAT(fromBytes.Bytes(), ElementsAreArray(emfKept));
    TMetafile fromVector;
    fromVector.LoadFromVector(emf);
    EXPECT_THAT(fromVector.Bytes(), ElementsAreArray(emfKept));

    // The same objects are loaded again with the other form on purpose: the new bytes must replace
    // the old ones entirely, with nothing left of the enhanced metafile.
    fromBytes.LoadFromBytes(wmf);
    EXPECT_THAT(fromBytes.Bytes(), ElementsAreArray(wmfKept));
    fromVector.LoadFromVector(wmf);
    EXPECT_THAT(fromVector.Bytes(), ElementsAreArray(wmfKept));
}

// Both loops include the full length, so each ends with the one case that loads; this proves that
// the failures before it come from the cut and not from a bad fixture.
TEST(MetafileReaderTest, CutAtEveryLength) {
    const Bytes emf = EmfBuilder().record(kEmrSetMapMode, {8, 0, 0, 0}).build();
    for (size_t length = 0; length <= emf.size(); ++length) {
        SCOPED_TRACE(length);
        // Up to 100 bytes it is taken for a placeable metafile, whose key it lacks.
        const Outcome expected = length == emf.size() ? Outcome::kLoads
                                 : length <= 100      ? Outcome::kNotValid
                                                      : Outcome::kStreamReadError;
        // From 101 bytes on, the header with its declared size is complete, so the reader can tell
        // that the file is too short and reports a read error.
        ExpectOutcome(Cut(emf, length), expected);
    }
    const Bytes wmf = WmfBuilder().record(kMetaSetWindowExt, {500, 1000}).build();
    for (size_t length = 0; length <= wmf.size(); ++length) {
        SCOPED_TRACE(length);
        // The end record closes the file, so losing even its last byte must make the whole
        // metafile invalid.
        ExpectOutcome(Cut(wmf, length),
                      length == wmf.size() ? Outcome::kLoads : Outcome::kNotValid);
    }
}

// Whatever a byte is changed to, the reader loads or fails with one of its own errors.
TEST(MetafileReaderTest, EveryByteChangedGivesAVerdict) {
    const Bytes fixtures[] = {
        EmfBuilder().record(kEmrSetMapMode, {8, 0, 0, 0}).build(),
        WmfBuilder().record(kMetaSetMapMode, {8}).record(kMetaSetWindowExt, {500, 1000}).build(),
    };
    // Zero, small numbers, both sides of the sign bit and all ones: values likely to upset sizes,
    // counts and types wherever they land in a field.
    const uint8_t values[] = {0x00, 0x01, 0x03, 0x7F, 0x80, 0xFF};
    for (const Bytes& fixture : fixtures) {
        // Makes sure that each fixture loads unchanged. Otherwise the loop below could pass with a
        // fixture that is rejected at its first check, and never reach the record walk.
        ASSERT_NO_THROW(TMetafile().LoadFromBytes(fixture));
        for (size_t at = 0; at < fixture.size(); ++at) {
            for (uint8_t value : values) {
                Bytes changed = fixture;
                changed[at] = value;
                // A new object for each change, so no state from an earlier load can affect the
                // verdict.
                TMetafile metafile;
                try {
                    // No particular outcome is expected, as some changes leave a valid file. Just
                    // EVelbrinError is caught: any other exception, such as std::bad_alloc from a
                    // huge size, escapes and fails the test.
                    metafile.LoadFromBytes(changed);
                } catch (const EVelbrinError&) {
                }
            }
        }
    }
}

// Through the picture load test: the form is chosen by the content, never by the extension.
class MetafileLoadFromFileTest : public ::testing::Test {
protected:
    void Write(const std::string& name, const Bytes& bytes) {
        testing::WriteFile(dir_ / name, bytes);
    }
    void Load(const std::string& name) { holder_.LoadFromFile(dir_ / name); }
    // Gives null both when the holder is empty and when it holds another kind of graphic, so one
    // check covers both.
    const TMetafile* Held() const { return dynamic_cast<const TMetafile*>(holder_.Graphic()); }

    testing::TempDir dir_;
    // GoogleTest builds a new fixture for each test, so the holder starts out without a graphic.
    // Within one test it is shared by successive loads.
    TPicture holder_;
};

TEST_F(MetafileLoadFromFileTest, EitherFormLoadsUnderTheOtherFormsExtension) {
    struct Row {
        const char* name;
        Bytes bytes;
        bool enhanced;
        int mmWidth;
    };
    // 2000 and 2540 are the widths of the builders' default pictures. As they differ, the width
    // also shows which of the two files was loaded.
    const Row rows[] = {
        {"drawing.wmf", EmfBuilder().build(), true, 2000},
        {"drawing.EMF", WmfBuilder().build(), false, 2540},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Write(row.name, row.bytes);
        Load(row.name);
        // ASSERT, because the next lines dereference the pointer.
        ASSERT_NE(Held(), nullptr);
        EXPECT_EQ(Held()->Enhanced(), row.enhanced);
        EXPECT_EQ(Held()->MMWidth(), row.mmWidth);
    }
}

TEST_F(MetafileLoadFromFileTest, EmptyOrPlainMetafilesFailUnderEitherExtension) {
    Write("empty.wmf", {});
    Write("empty.emf", {});
    Write("plain.wmf", WmfBuilder().withoutPlaceableHeader().build());
    Write("plain.emf", WmfBuilder().withoutPlaceableHeader().build());
    // The extension must not alter the error: an empty file and one without the placeable header
    // give the same type and the same text under both names.
    for (const char* name : {"empty.wmf", "empty.emf", "plain.wmf", "plain.emf"}) {
        SCOPED_TRACE(name);
        EXPECT_THAT([&] { Load(name); },
                    ThrowsMessage<EInvalidGraphic>(StrEq("Metafile is not valid")));
    }
    // After four failed loads the holder must still be empty, with no half-read metafile left in
    // it.
    EXPECT_EQ(holder_.Graphic(), nullptr);
}

// The file is recognised as enhanced but declares 100 bytes more than it has. The read error must
// come through the holder with its own type and text, not turned into the message for invalid
// metafiles.
TEST_F(MetafileLoadFromFileTest, EnhancedMetafileLongerThanTheFileFails) {
    Write("short.emf", EmfBuilder().declaredSize(EmfSize() + 100).build());
    EXPECT_THAT([&] { Load("short.emf"); }, ThrowsMessage<EReadError>(StrEq("Stream read error")));
}

}  // namespace
}  // namespace velbrin
