// The HEIF and AVIF reader on files libheif and avifenc write in the test, whole and damaged.

#include "formats/heif_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "formats/decode_budget.h"
#include "formats/format_settings.h"
#include "formats/heif_items.h"
#include "support/load_outcome.h"
#include "support/modern_builders.h"
#include "support/picture_builders.h"

namespace velbrin {
namespace {

using testing::Bytes;
using testing::Cut;
using testing::HeifCodec;
using testing::ReadOutcome;
using testing::ReadWith;

ReadOutcome LoadAs(HeifCodec codec, const Bytes& file, const FormatSettings& settings = {}) {
    return codec == HeifCodec::kHevc ? ReadWith<THeifImage>(file, settings)
                                     : ReadWith<TAvifImage>(file, settings);
}

FormatSettings Strict() {
    FormatSettings settings;
    settings.strict = true;
    return settings;
}

struct CodecCase {
    HeifCodec codec;
    const char* format;  // "HEIF", "AVIF"
    const char* invalid;
};
void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.format; }

class HeifReaderTest : public ::testing::TestWithParam<CodecCase> {
protected:
    // One file per codec for the whole suite: encoding is the slow part.
    static const Bytes& File(HeifCodec codec) {
        static const Bytes hevc = testing::EncodeHeif(HeifCodec::kHevc, 160, 120);
        static const Bytes av1 = testing::EncodeHeif(HeifCodec::kAv1, 160, 120);
        return codec == HeifCodec::kHevc ? hevc : av1;
    }
    const Bytes& File() const { return File(GetParam().codec); }
    HeifBrand Brand() const {
        return GetParam().codec == HeifCodec::kHevc ? HeifBrand::kHeif : HeifBrand::kAvif;
    }
    HeifDecoder Decoder() const {
        return GetParam().codec == HeifCodec::kHevc ? HeifDecoder::kLibde265 : HeifDecoder::kAom;
    }
    std::string Prefixed(const std::string& what) const {
        return std::string(GetParam().format) + ": " + what;
    }
};

TEST_P(HeifReaderTest, IntactFilePassesPlainAndStrict) {
    for (const FormatSettings& settings : {FormatSettings{}, Strict()}) {
        const ReadOutcome verdict = LoadAs(GetParam().codec, File(), settings);
        EXPECT_TRUE(verdict.loaded) << verdict.error << " / " << verdict.detail;
    }
    THeifImage heif({});
    TAvifImage avif({});
    TFormatReader& reader =
        GetParam().codec == HeifCodec::kHevc ? static_cast<TFormatReader&>(heif) : avif;
    reader.LoadFromBytes(File());
    EXPECT_EQ(reader.Width(), 160);
    EXPECT_EQ(reader.Height(), 120);
}

// libheif puts the image's data last, so a cut anywhere in it leaves the primary image's extent
// past the end; a cut in the boxes before it leaves libheif's parse failing.
TEST_P(HeifReaderTest, EveryCutFails) {
    const Bytes& file = File();
    std::vector<size_t> lengths;
    for (size_t cut = 1; cut <= 64; ++cut) lengths.push_back(file.size() - cut);
    for (size_t length = 0; length + 64 < file.size(); length += 37) lengths.push_back(length);
    for (const size_t length : lengths) {
        for (const FormatSettings& settings : {FormatSettings{}, Strict()}) {
            const ReadOutcome verdict = LoadAs(GetParam().codec, Cut(file, length), settings);
            EXPECT_FALSE(verdict.loaded) << "cut to " << length << " of " << file.size();
            EXPECT_EQ(verdict.error, GetParam().invalid) << "cut to " << length;
        }
    }
}

TEST_P(HeifReaderTest, CutNamesTheImageItLeavesOut) {
    for (const size_t cut : {size_t{1}, size_t{16}, File().size() / 2}) {
        const ReadOutcome verdict = LoadAs(GetParam().codec, Cut(File(), File().size() - cut));
        EXPECT_EQ(verdict.detail, Prefixed("the primary image lies past the end of the file"))
            << "cut by " << cut;
    }
    // Cut inside the meta box: libheif's own words.
    const ReadOutcome header = LoadAs(GetParam().codec, Cut(File(), 100));
    EXPECT_THAT(header.detail, ::testing::StartsWith(Prefixed("")));
    EXPECT_FALSE(header.loaded);
}

TEST_P(HeifReaderTest, JunkAfterTheLastBoxPasses) {
    const std::vector<Bytes> junk = {
        {'g', 'a', 'r', 'b', 'a', 'g', 'e', '\n'},
        Bytes(16, 0),
        {0, 0, 0, 3, 'a', 'b', 'c', 'd'},                                      // a box too small
        {0, 0, 0, 0x40, 'm', 'd', 'a', 't', 1, 2, 3, 4},                       // a box cut short
        {0, 0, 0, 1, 'f', 'r', 'e', 'e', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0},  // a huge one
    };
    for (const Bytes& tail : junk) {
        Bytes file = File();
        file.insert(file.end(), tail.begin(), tail.end());
        for (const FormatSettings& settings : {FormatSettings{}, Strict()}) {
            const ReadOutcome verdict = LoadAs(GetParam().codec, file, settings);
            EXPECT_TRUE(verdict.loaded) << tail.size() << " bytes: " << verdict.detail;
        }
    }
}

// What the structural check cannot see: zeros in the place of the last bytes of coded data. The
// HEVC decoder takes them without an error even when strict; aom's AV1 decoder reports this
// small picture's zeros as an error, so the strict AVIF check fails it.
TEST_P(HeifReaderTest, ZeroFilledTail) {
    Bytes file = File();
    std::fill(file.end() - 200, file.end(), 0);
    EXPECT_TRUE(LoadAs(GetParam().codec, file).loaded);
    const ReadOutcome strict = LoadAs(GetParam().codec, file, Strict());
    if (GetParam().codec == HeifCodec::kHevc) {
        EXPECT_TRUE(strict.loaded) << strict.detail;
    } else {
        EXPECT_THAT(strict.detail,
                    ::testing::StartsWith("AVIF: the primary image does not decode"));
    }
}

TEST_P(HeifReaderTest, PixelCapFailsBeforeAnyDecode) {
    FormatSettings settings = Strict();
    settings.maxPixels = 160 * 120 - 1;
    const ReadOutcome verdict = LoadAs(GetParam().codec, File(), settings);
    EXPECT_EQ(verdict.error, std::string(GetParam().format) + " image exceeds the pixel limit");
    settings.maxPixels = 160 * 120;
    EXPECT_TRUE(LoadAs(GetParam().codec, File(), settings).loaded);
}

TEST_P(HeifReaderTest, StrictDecodeWithinTheBudget) {
    // A budget smaller than the decode needs fails the strict check, and only the strict one.
    FormatSettings settings = Strict();
    settings.budget = std::make_shared<DecodeBudget>(
        HeifDecodeBytes(160 * 120, Decoder(), 8, HeifChroma::kSubsampled) - 1);
    const ReadOutcome verdict = LoadAs(GetParam().codec, File(), settings);
    EXPECT_FALSE(verdict.loaded);
    EXPECT_EQ(verdict.error, std::string(GetParam().format) + " image exceeds the memory limit");
    EXPECT_THAT(verdict.detail, ::testing::HasSubstr("more than the memory limit of"));
    settings.strict = false;
    EXPECT_TRUE(LoadAs(GetParam().codec, File(), settings).loaded);
    settings.strict = true;
    settings.budget = std::make_shared<DecodeBudget>(
        HeifDecodeBytes(160 * 120, Decoder(), 8, HeifChroma::kSubsampled));
    EXPECT_TRUE(LoadAs(GetParam().codec, File(), settings).loaded);
    EXPECT_EQ(settings.budget->InUse(), 0u);
    EXPECT_EQ(settings.budget->PeakInUse(),
              HeifDecodeBytes(160 * 120, Decoder(), 8, HeifChroma::kSubsampled));
}

TEST_P(HeifReaderTest, TheOtherBrandIsNotThisFormat) {
    const ReadOutcome verdict = GetParam().codec == HeifCodec::kHevc ? ReadWith<TAvifImage>(File())
                                                                     : ReadWith<THeifImage>(File());
    EXPECT_FALSE(verdict.loaded);
    EXPECT_THAT(verdict.detail, ::testing::HasSubstr("does not begin with a"));
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, HeifReaderTest,
    ::testing::Values(CodecCase{HeifCodec::kHevc, "HEIF", "HEIF image is not valid"},
                      CodecCase{HeifCodec::kAv1, "AVIF", "AVIF image is not valid"}));

// The decoder's own check: a parameter set that no longer parses passes the structural check
// and fails the strict one.
TEST(HeifReaderStrictTest, DamagedParameterSetsFailOnlyStrict) {
    Bytes file = testing::EncodeHeif(HeifCodec::kHevc, 160, 120);
    // The hvcC box holds the VPS, SPS and PPS after its 23-byte header; flip bytes of the last.
    const std::string hvcc = "hvcC";
    const auto at = std::search(file.begin(), file.end(), hvcc.begin(), hvcc.end());
    ASSERT_NE(at, file.end());
    for (auto byte = at + 64; byte != at + 70; ++byte) *byte ^= 0xFF;
    EXPECT_TRUE(ReadWith<THeifImage>(file).loaded);
    const ReadOutcome strict = ReadWith<THeifImage>(file, Strict());
    EXPECT_FALSE(strict.loaded);
    EXPECT_EQ(strict.detail, "HEIF: the primary image does not decode: Decoder error");
}

// aom checks the trailing bits of every tile, as the AV1 format requires, so a single flipped bit
// anywhere in the coded data fails the strict AVIF check (dav1d 1.0 decodes such data without an
// error; the decoder must stay one that checks). The plain check sees none of it.
TEST(HeifReaderStrictTest, AFlippedBitOfAv1DataFailsStrict) {
    const Bytes file = testing::EncodeHeif(HeifCodec::kAv1, 160, 120);
    const auto table = ReadHeifItems(file);
    ASSERT_TRUE(table.has_value());
    const HeifItem& primary = table->items.at(table->primary);
    ASSERT_EQ(primary.extents.size(), 1u);
    const uint64_t start = primary.extents[0].offset;
    const uint64_t length = primary.extents[0].length;
    for (int tenth = 1; tenth <= 9; ++tenth) {
        Bytes damaged = file;
        damaged.at(start + length * tenth / 10) ^= 0x10;
        EXPECT_TRUE(ReadWith<TAvifImage>(damaged).loaded) << tenth << "/10";
        const ReadOutcome strict = ReadWith<TAvifImage>(damaged, Strict());
        EXPECT_FALSE(strict.loaded) << tenth << "/10";
        EXPECT_THAT(strict.detail, ::testing::StartsWith("AVIF: the primary image does not decode"))
            << tenth << "/10";
    }
}

TEST(HeifGridTest, EveryTileIsCheckedAndACutNamesTheTile) {
    const Bytes grid = testing::AvifGrid(2, 2, 64, 64);
    if (grid.empty()) GTEST_SKIP() << "avifenc is not installed";
    const auto table = ReadHeifItems(grid);
    ASSERT_TRUE(table.has_value());
    ASSERT_EQ(table->items.at(table->primary).type, "grid");
    ASSERT_EQ(table->items.at(table->primary).parts.size(), 4u);
    EXPECT_TRUE(ReadWith<TAvifImage>(grid).loaded);
    EXPECT_TRUE(ReadWith<TAvifImage>(grid, Strict()).loaded);
    for (const size_t cut : {size_t{1}, size_t{16}}) {
        const ReadOutcome verdict = ReadWith<TAvifImage>(Cut(grid, grid.size() - cut));
        EXPECT_EQ(verdict.detail, "AVIF: tile 4 of 4 lies past the end of the file");
    }
    // A cut in the first tile's data leaves every tile out.
    const auto& first = table->items.at(table->items.at(table->primary).parts[0]);
    ASSERT_FALSE(first.extents.empty());
    const ReadOutcome early = ReadWith<TAvifImage>(Cut(grid, first.extents[0].offset + 3));
    EXPECT_EQ(early.detail, "AVIF: tile 1 of 4 lies past the end of the file");
}

Bytes Ftyp(const std::string& major, const std::vector<std::string>& compatible) {
    Bytes box;
    testing::PutU32(box, 0);
    box.insert(box.end(), {'f', 't', 'y', 'p'});
    box.insert(box.end(), major.begin(), major.end());
    testing::PutU32(box, 0);
    for (const std::string& brand : compatible) box.insert(box.end(), brand.begin(), brand.end());
    const uint32_t size = static_cast<uint32_t>(box.size());
    box[0] = static_cast<uint8_t>(size >> 24);
    box[1] = static_cast<uint8_t>(size >> 16);
    box[2] = static_cast<uint8_t>(size >> 8);
    box[3] = static_cast<uint8_t>(size);
    return box;
}

TEST(HeifBrandTest, BrandsDecideBetweenHeifAndAvif) {
    struct Row {
        std::string major;
        std::vector<std::string> compatible;
        HeifBrand brand;
    };
    const std::vector<Row> rows = {
        {"heic", {"mif1", "heic"}, HeifBrand::kHeif},
        {"heix", {}, HeifBrand::kHeif},
        {"avif", {"mif1", "miaf"}, HeifBrand::kAvif},
        {"avis", {}, HeifBrand::kAvif},
        {"mif1", {"avif", "miaf"}, HeifBrand::kAvif},
        {"mif1", {"heic", "mif1"}, HeifBrand::kHeif},
        {"msf1", {"hevc"}, HeifBrand::kHeif},
        {"isom", {"mp41", "avif"}, HeifBrand::kNone},  // a video that also names AVIF
        {"qt  ", {}, HeifBrand::kNone},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(SniffHeifBrand(Ftyp(row.major, row.compatible)), row.brand) << row.major;
    }
    EXPECT_EQ(SniffHeifBrand(Bytes{}), HeifBrand::kNone);
    EXPECT_EQ(SniffHeifBrand(Cut(Ftyp("heic", {}), 11)), HeifBrand::kNone);
    const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1};
    EXPECT_FALSE(LooksLikeHeif(jpeg));
    EXPECT_FALSE(LooksLikeAvif(jpeg));
}

// The reservation of the strict decode follows the chroma layout the coding configuration
// declares (hvcC, av1C): 4:4:4 takes more than 4:2:0.
TEST(HeifReaderStrictTest, ReservationFollowsTheChromaLayout) {
    struct Row {
        HeifCodec codec;
        const char* chroma;
        HeifDecoder decoder;
        HeifChroma layout;
    };
    const std::vector<Row> rows = {
        {HeifCodec::kHevc, "420", HeifDecoder::kLibde265, HeifChroma::kSubsampled},
        {HeifCodec::kHevc, "444", HeifDecoder::kLibde265, HeifChroma::kFull},
        {HeifCodec::kAv1, "420", HeifDecoder::kAom, HeifChroma::kSubsampled},
        {HeifCodec::kAv1, "444", HeifDecoder::kAom, HeifChroma::kFull},
    };
    for (const Row& row : rows) {
        const Bytes file = testing::EncodeHeif(row.codec, 96, 64, 50, row.chroma);
        FormatSettings settings = Strict();
        settings.budget = std::make_shared<DecodeBudget>(uint64_t{1} << 30);
        const ReadOutcome verdict = LoadAs(row.codec, file, settings);
        EXPECT_TRUE(verdict.loaded) << row.chroma << ": " << verdict.detail;
        EXPECT_EQ(settings.budget->PeakInUse(),
                  HeifDecodeBytes(96 * 64, row.decoder, 8, row.layout))
            << row.chroma;
    }
    EXPECT_LT(HeifDecodeBytes(1 << 20, HeifDecoder::kLibde265, 8, HeifChroma::kSubsampled),
              HeifDecodeBytes(1 << 20, HeifDecoder::kLibde265, 8, HeifChroma::kFull));
    EXPECT_LT(HeifDecodeBytes(1 << 20, HeifDecoder::kLibde265, 8, HeifChroma::kFull),
              HeifDecodeBytes(1 << 20, HeifDecoder::kLibde265, 10, HeifChroma::kSubsampled));
    // A sample size libheif does not say is reckoned as deep.
    EXPECT_EQ(HeifDecodeBytes(1 << 20, HeifDecoder::kAom, 0, HeifChroma::kFull),
              HeifDecodeBytes(1 << 20, HeifDecoder::kAom, 10, HeifChroma::kFull));
}

// The properties of each item, as the item property association box lists them.
TEST(HeifItemsTest, PropertiesOfEachItem) {
    for (const HeifCodec codec : {HeifCodec::kHevc, HeifCodec::kAv1}) {
        const Bytes file = testing::EncodeHeif(codec, 96, 64);
        const auto table = ReadHeifItems(file);
        ASSERT_TRUE(table.has_value());
        const HeifItem& primary = table->items.at(table->primary);
        const HeifProperty* ispe = FindHeifProperty(*table, primary, "ispe");
        ASSERT_NE(ispe, nullptr);
        ASSERT_EQ(ispe->payload.size(), 12u);  // version and flags, then the width and height
        EXPECT_EQ(ispe->payload[7], 96);
        EXPECT_EQ(ispe->payload[11], 64);
        const char* config = codec == HeifCodec::kHevc ? "hvcC" : "av1C";
        EXPECT_NE(FindHeifProperty(*table, primary, config), nullptr) << config;
        EXPECT_EQ(FindHeifProperty(*table, primary, "auxC"), nullptr);
    }
}

// A meta box built by hand: ipma's wide form, whose indices have 15 bits under the essential
// flag, an index past the container, an item no other box names, and a cut association list.
TEST(HeifItemsTest, AssociationsInTheWideForm) {
    const auto box = [](const std::string& type, const Bytes& payload) {
        const auto size = static_cast<uint32_t>(payload.size() + 8);
        Bytes out = {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                     static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
        out.insert(out.end(), type.begin(), type.end());
        out.insert(out.end(), payload.begin(), payload.end());
        return out;
    };
    const auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
        return out;
    };
    const Bytes ipco =
        box("ipco", join({box("ispe", Bytes(12, 0)), box("colr", {'n', 'c', 'l', 'x'}),
                          box("av1C", {0x81, 0, 0x0C, 0})}));
    // Item 1, an av01 image: infe version 2, its id, no protection, its type and an empty name.
    const Bytes iinf = box(
        "iinf",
        join({{0, 0, 0, 0, 0, 1}, box("infe", {2, 0, 0, 0, 0, 1, 0, 0, 'a', 'v', '0', '1', 0})}));
    const Bytes pitm = box("pitm", {0, 0, 0, 0, 0, 1});
    const auto file = [&](const Bytes& ipmaPayload) {
        const Bytes iprp = box("iprp", join({ipco, box("ipma", ipmaPayload)}));
        return join({Ftyp("avif", {"mif1"}), box("meta", join({{0, 0, 0, 0}, pitm, iinf, iprp}))});
    };
    // Version 0, flags 1 (wide): item 1 with three associations (av1C essential, ispe, index 9),
    // then item 7 with one.
    const Bytes ipma = {0, 0, 0, 1, 0, 0, 0, 2, 0, 1, 3, 0x80, 3, 0, 1, 0, 9, 0, 7, 1, 0, 2};
    const auto table = ReadHeifItems(file(ipma));
    ASSERT_TRUE(table.has_value());
    ASSERT_EQ(table->properties.size(), 3u);
    ASSERT_EQ(table->items.size(), 1u);  // an association alone makes no item
    const HeifItem& item = table->items.at(1);
    EXPECT_EQ(item.type, "av01");
    EXPECT_EQ(item.properties, (std::vector<uint32_t>{3, 1, 9}));
    const HeifProperty* av1c = FindHeifProperty(*table, item, "av1C");
    ASSERT_NE(av1c, nullptr);
    EXPECT_EQ(av1c->payload.size(), 4u);
    EXPECT_NE(FindHeifProperty(*table, item, "ispe"), nullptr);
    EXPECT_EQ(FindHeifProperty(*table, item, "colr"), nullptr);  // not associated with item 1
    // The last association cut off: the items stay, without properties.
    const auto cut = ReadHeifItems(file(Cut(ipma, ipma.size() - 1)));
    ASSERT_TRUE(cut.has_value());
    ASSERT_EQ(cut->items.size(), 1u);
    EXPECT_EQ(cut->items.at(1).type, "av01");
    EXPECT_TRUE(cut->items.at(1).properties.empty());
    EXPECT_TRUE(cut->properties.empty());
}

}  // namespace
}  // namespace velbrin
