// The JPEG 2000 reader on files openjpeg's encoder writes in the test (the options of
// opj_compress) and on real files from Debian's python3-glymur and python3-sunpy, whole and
// damaged.

#include "formats/jp2_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "formats/decode_budget.h"
#include "formats/format_settings.h"
#include "support/jpeg_builder.h"
#include "support/load_outcome.h"
#include "support/picture_builders.h"
#include "support/raw_jp2_builders.h"

namespace velbrin {
namespace {

using testing::Bytes;
using testing::Cut;
using ::testing::HasSubstr;
using testing::Jp2Recipe;
using testing::ReadOutcome;
using testing::ReadWith;

// Takes the file by value, so the caller's copy stays intact for the next kind of damage.
Bytes Appended(Bytes file, const Bytes& tail) {
    file.insert(file.end(), tail.begin(), tail.end());
    return file;
}

// The file must not be empty: at least one byte is zeroed even where the percentage rounds down to
// none, as 1 % of 50 bytes does.
Bytes ZeroedTail(Bytes file, int percent) {
    const size_t n = std::max<size_t>(file.size() * percent / 100, 1);
    std::fill(file.end() - static_cast<long>(n), file.end(), 0);
    return file;
}

Bytes Junk(size_t n) {
    Bytes junk(n);
    for (size_t i = 0; i < n; ++i) {
        // Each byte depends on its index alone, so a failure repeats with the same junk on the
        // next run.
        junk[i] = static_cast<uint8_t>(testing::MixBits(static_cast<uint32_t>(i), 11));
    }
    return junk;
}

// Every cut, the last 1, 16 and 1000 bytes missing, the last 1, 10 and 30 % zeroed fail; junk
// and zeros appended pass.
void ExpectDamageTable(const Bytes& file) {
    // The subtractions are unsigned, so the file must hold at least 16 bytes.
    std::vector<size_t> lengths = {file.size() - 1, file.size() - 2, file.size() - 16};
    if (file.size() > 2000) lengths.push_back(file.size() - 1000);
    // Spreads at most 29 cuts over the file, the first leaving nothing. For 2900 bytes the step is
    // 101 and the cuts run from 0 to 2828. The + 1 keeps the step above zero for files under 29
    // bytes and stops the loop from adding a thirtieth cut.
    for (size_t length = 0; length < file.size(); length += file.size() / 29 + 1) {
        lengths.push_back(length);
    }
    for (const size_t length : lengths) {
        const ReadOutcome verdict = ReadWith<TJp2Image>(Cut(file, length));
        EXPECT_EQ(verdict.error, "JPEG 2000 image is not valid")
            << "cut to " << length << " of " << file.size();
    }
    for (const int percent : {1, 10, 30}) {
        const ReadOutcome verdict = ReadWith<TJp2Image>(ZeroedTail(file, percent));
        EXPECT_EQ(verdict.error, "JPEG 2000 image is not valid") << percent << " % zeroed";
    }
    // The 4-byte tail is shorter than the 8-byte header of a box, so the reader must also accept
    // leftovers that cannot be parsed as one.
    for (const Bytes& tail : {Junk(1000), Bytes(1000, 0), Bytes{'j', 'u', 'n', 'k'}}) {
        const ReadOutcome verdict = ReadWith<TJp2Image>(Appended(file, tail));
        EXPECT_TRUE(verdict.loaded) << tail.size() << " bytes appended: " << verdict.detail;
    }
}

struct EncodedCase {
    std::string name;
    Jp2Recipe recipe;
    // The number of tiles the reader must report as decoded, which shows that it went through the
    // whole picture and did not stop at the headers.
    uint64_t tiles;
};
void PrintTo(const EncodedCase& c, std::ostream* os) { *os << c.name; }

class EncodedJp2Test : public ::testing::TestWithParam<EncodedCase> {};

TEST_P(EncodedJp2Test, PassesWholeAndFailsEveryDamageOfTheTable) {
    const Bytes file = testing::EncodeJp2(GetParam().recipe);
    EXPECT_TRUE(SniffJp2(file));
    // A named reader, because its tile count and size are queried after the load; the damage table
    // needs no more than the outcome.
    TJp2Image reader({});
    const ReadOutcome verdict = ReadWith(reader, file);
    ASSERT_TRUE(verdict.loaded) << verdict.detail;
    EXPECT_EQ(reader.TilesDecoded(), GetParam().tiles);
    EXPECT_EQ(reader.Width(), GetParam().recipe.width);
    EXPECT_EQ(reader.Height(), GetParam().recipe.height);
    ExpectDamageTable(file);
}

// Tile counts round up in both directions: 100 x 70 in tiles of 32 is 4 across and 3 down, hence
// 12. The rows that expect 6 set no width or height, so they depend on the recipe's default size
// and must change with it.
INSTANTIATE_TEST_SUITE_P(
    Opj, EncodedJp2Test,
    ::testing::Values(
        EncodedCase{"Lossless", {}, 1}, EncodedCase{"Lossy", {.lossy = true}, 1},
        EncodedCase{"RawCodestream", {.boxed = false}, 1},
        EncodedCase{"Tiled", {.width = 100, .height = 70, .tileSize = 32}, 12},
        EncodedCase{"Layers", {.lossy = true, .layers = 3}, 1},
        EncodedCase{"Resolutions", {.width = 128, .height = 128, .resolutions = 6}, 1},
        EncodedCase{"SopEphPltTlm",
                    {.tileSize = 32, .sop = true, .eph = true, .plt = true, .tlm = true},
                    6},
        EncodedCase{"TilePartsByResolution", {.tileSize = 32, .tilePartsByResolution = true}, 6},
        EncodedCase{"Gray", {.components = 1, .boxed = false}, 1}),
    [](const auto& row) { return row.param.name; });

// The real files: glymur's (nemo.jp2 from a camera, goodstuff.j2k, heliov.jpx with three
// codestreams and an association box after them) and sunpy's two archive JP2s.
class RealJp2Test : public ::testing::TestWithParam<std::string> {};

TEST_P(RealJp2Test, PassesWholeAndFailsEveryDamageOfTheTable) {
    // A missing package fails the test instead of skipping it, so the real files cannot drop out
    // of a run unnoticed.
    ASSERT_TRUE(std::filesystem::exists(GetParam()))
        << GetParam() << ": install python3-glymur and python3-sunpy";
    const Bytes file = testing::ReadFile(GetParam());
    const ReadOutcome verdict = ReadWith<TJp2Image>(file);
    ASSERT_TRUE(verdict.loaded) << verdict.detail;
    ExpectDamageTable(file);
}

INSTANTIATE_TEST_SUITE_P(
    Debian, RealJp2Test,
    ::testing::Values("/usr/lib/python3/dist-packages/glymur/data/nemo.jp2",
                      "/usr/lib/python3/dist-packages/glymur/data/goodstuff.j2k",
                      "/usr/lib/python3/dist-packages/glymur/data/heliov.jpx",
                      "/usr/lib/python3/dist-packages/sunpy/data/test/"
                      "2013_05_13__16_54_06_137__SOHO_LASCO_C3_white-light.jp2",
                      "/usr/lib/python3/dist-packages/sunpy/data/test/"
                      "2013_06_24__17_31_30_84__SDO_AIA_AIA_193.jp2"),
    [](const auto& row) {
        // gtest allows only letters, digits and underscores in a test name, so the hyphen of
        // "white-light" becomes an underscore. The directory and extension are dropped, so two
        // files with the same stem would clash.
        std::string name = std::filesystem::path(row.param).stem().string();
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
        return name;
    });

// The offsets of every SOT marker of a codestream that holds no FF 90 elsewhere before them.
std::vector<size_t> TileParts(const Bytes& file) {
    std::vector<size_t> at;
    // An SOT segment takes 12 bytes with its marker, so this bound keeps the reads up to i + 9
    // here, and the callers' at + 11, inside the file.
    for (size_t i = 0; i + 12 <= file.size(); ++i) {
        // FF 90 is the SOT marker and 00 0A its fixed segment length; testing both makes a chance
        // match less likely.
        if (file[i] == 0xFF && file[i + 1] == 0x90 && file[i + 2] == 0 && file[i + 3] == 10) {
            at.push_back(i);
            const uint32_t psot = (uint32_t{file[i + 6]} << 24) | (uint32_t{file[i + 7]} << 16) |
                                  (uint32_t{file[i + 8]} << 8) | file[i + 9];
            // Psot counts from the first byte of the SOT marker. With a marker at 100 and Psot 50,
            // i becomes 149 and the loop's ++i lands on 150, the next tile-part. Jumping over the
            // coded data also keeps it from being searched for markers.
            i += psot - 1;
        }
    }
    return at;
}

TEST(Jp2ReaderTest, ACutKeepsTheWholeTileRowsAbove) {
    const Bytes file =
        testing::EncodeJp2({.width = 100, .height = 70, .boxed = false, .tileSize = 32});
    const std::vector<size_t> parts = TileParts(file);
    // The indices below stand for tile numbers, which holds only with one tile-part per tile, in
    // order.
    ASSERT_EQ(parts.size(), 12u);  // 4 across, 3 down
    // Tile 9 lies in row 9 / 4 = 2, so the two rows above it survive: 2 * 32 = 64 of 70 lines. The
    // 20 bytes reach past the 12-byte SOT segment, so the tile-part has begun. The message counts
    // tile-parts from 1 but tiles from 0.
    const ReadOutcome verdict =
        ReadWith<TJp2Image>(Cut(file, parts[9] + 20));  // inside tile 9, in the third row
    EXPECT_EQ(verdict.intact, (IntactPart{64, 70}));
    EXPECT_THAT(verdict.detail, HasSubstr("tile-part 10 (of tile 9"));
    // Tile 2 is in the first row, so no line is whole. That is reported as 0 of 70, unlike the
    // single tile below, which gives no intact part at all.
    EXPECT_EQ(ReadWith<TJp2Image>(Cut(file, parts[2] + 20)).intact, (IntactPart{0, 70}));
    // One tile: the damage has no row.
    const Bytes single = testing::EncodeJp2({.boxed = false});
    EXPECT_EQ(ReadWith<TJp2Image>(Cut(single, single.size() / 2)).intact, std::nullopt);
}

// Photoshop writes one tile-part more than TNsot says (openjpeg warns "Non conformant
// codestream TPsot==TNsot" and decodes); one fewer than it says is a cut.
TEST(Jp2ReaderTest, MoreTilePartsThanDeclaredPassFewerFail) {
    const Bytes file =
        testing::EncodeJp2({.boxed = false, .tileSize = 32, .tilePartsByResolution = true});
    const std::vector<size_t> parts = TileParts(file);
    ASSERT_FALSE(parts.empty());
    // TNsot, the number of tile-parts of the tile, is the last byte of the SOT segment.
    const uint8_t declared = file[parts[0] + 11];
    // Lowering a count of 1 would give 0, which in JPEG 2000 means that the number is not stated,
    // and the test would no longer contradict the file.
    ASSERT_GT(declared, 1);
    Bytes fewer = file, more = file;
    // The names tell what the file holds compared with what it declares: "more" declares one too
    // few, "fewer" one too many. All tile-parts are patched alike so that their headers agree with
    // each other.
    for (const size_t at : parts) {
        more[at + 11] = static_cast<uint8_t>(declared - 1);
        fewer[at + 11] = static_cast<uint8_t>(declared + 1);
    }
    const ReadOutcome passes = ReadWith<TJp2Image>(more);
    EXPECT_TRUE(passes.loaded) << passes.detail;
    // The encoder wrote 4 tile-parts for the tile, so the raised count asks for 5.
    EXPECT_THAT(ReadWith<TJp2Image>(fewer).detail, HasSubstr("tile 0 has 4 of its 5 tile-parts"));
}

// A last tile-part of length 0 runs to the EOC that ends the codestream: junk after it passes,
// a cut fails.
TEST(Jp2ReaderTest, ALastTilePartOfLengthZeroEndsAtEoc) {
    Bytes file = testing::EncodeJp2({.boxed = false});
    // The offset is taken before Psot is cleared, because TileParts steps from marker to marker by
    // that field.
    const size_t sot = TileParts(file).at(0);
    for (int i = 0; i < 4; ++i) file[sot + 6 + i] = 0;
    const ReadOutcome whole = ReadWith<TJp2Image>(file);
    EXPECT_TRUE(whole.loaded) << whole.detail;
    EXPECT_TRUE(ReadWith<TJp2Image>(Appended(file, Junk(100))).loaded);
    // Dropping one byte splits the two-byte EOC marker. With no length to go by, its absence is
    // what reveals the cut.
    EXPECT_THAT(ReadWith<TJp2Image>(Cut(file, file.size() - 1)).detail,
                HasSubstr("it ends after tile-part 1 without its EOC marker"));
}

TEST(Jp2ReaderTest, JunkAfterTheCodestreamBoxPassesABoxCutThereFails) {
    const Bytes file = testing::EncodeJp2({});
    // Read as a box header, this tail has length 0 and a type that is not text.
    EXPECT_TRUE(
        ReadWith<TJp2Image>(Appended(file, {0, 0, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3})).loaded);
    // This header promises 0x4000 = 16384 bytes under an unknown type, and the file ends right
    // after it. It still counts as junk.
    EXPECT_TRUE(ReadWith<TJp2Image>(Appended(file, {0, 0, 0x40, 0, 'J', 'U', 'N', 'K'})).loaded);
    // The same length under the type 'xml ' does count as a box that was cut: 16384 bytes
    // promised, 10 present.
    const ReadOutcome cut =
        ReadWith<TJp2Image>(Appended(file, {0, 0, 0x40, 0, 'x', 'm', 'l', ' ', '<', 'a'}));
    EXPECT_THAT(cut.detail, HasSubstr("the box 'xml ' at offset"));
}

TEST(Jp2ReaderTest, ABombFailsBeforeAnyDecode) {
    // Without boxes, offsets in the codestream are offsets in the file.
    Bytes file = testing::EncodeJp2({.boxed = false});
    // SIZ: Xsiz and Ysiz at 8, XTsiz and YTsiz at 24 of the codestream: 60000 x 60000, one tile.
    for (const size_t at : {size_t{8}, size_t{12}, size_t{24}, size_t{28}}) {
        // Big-endian: 60000 is 0xEA60, so the four bytes are 00 00 EA 60. The tile size grows with
        // the picture; otherwise the file would declare a great many small tiles instead of one
        // huge one.
        for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(60000 >> (24 - 8 * i));
    }
    const ReadOutcome capped = ReadWith<TJp2Image>(file);
    EXPECT_EQ(capped.error, "JPEG 2000 image exceeds the pixel limit");
    EXPECT_EQ(capped.detail,
              "60000 x 60000 = 3600000000 pixels, more than the pixel limit of 1073741824");
    FormatSettings uncapped;
    // Zero lifts the pixel limit, so the same file gets as far as the memory check.
    uncapped.maxPixels = 0;
    uncapped.budget = std::make_shared<DecodeBudget>(uint64_t{1} << 30);
    const ReadOutcome memory = ReadWith<TJp2Image>(file, uncapped);
    EXPECT_EQ(memory.error, "JPEG 2000 image exceeds the memory limit");
    // 160.9 GiB is 48 bytes for each of the 3600000000 pixels.
    EXPECT_THAT(memory.detail, HasSubstr("decoding a tile needs about 160.9 GiB, more than the "
                                         "memory limit of 1 GiB"));
    // The refused decode must leave nothing charged to the shared budget, or later decodes would
    // find less room.
    EXPECT_EQ(uncapped.budget->InUse(), 0u);
}

// Without a checksum, a flipped bit of the coded data may still decode; a flipped header
// cannot.
TEST(Jp2ReaderTest, AFlippedHeaderFails) {
    Bytes file = testing::EncodeJp2({.boxed = false});
    // A SIZ segment is 38 + 3 * Csiz bytes long. The file still says 47, for three components,
    // while two would need 44.
    file[41] ^= 0x01;  // Csiz: 3 becomes 2, against the marker's length
    EXPECT_THAT(ReadWith<TJp2Image>(file).detail,
                HasSubstr("its SIZ marker declares 2 components"));
    Bytes sot = testing::EncodeJp2({.boxed = false});
    sot[TileParts(sot)[0] + 1] ^= 0x02;  // SOT becomes FF 92
    EXPECT_EQ(ReadWith<TJp2Image>(sot).error, "JPEG 2000 image is not valid");
}

TEST(Jp2ReaderTest, SniffsTheSignatureAndTheCodestream) {
    EXPECT_TRUE(SniffJp2(testing::EncodeJp2({})));
    EXPECT_TRUE(SniffJp2(testing::EncodeJp2({.boxed = false})));
    // A JPEG file begins with FF D8 and a raw codestream with FF 4F, so the first byte alone
    // cannot tell them apart.
    EXPECT_FALSE(SniffJp2(testing::NoisyJpeg(8, 8, false)));
    // Empty input gets the format's own error, not a stream read error.
    EXPECT_EQ(ReadWith<TJp2Image>(Bytes{}).error, "JPEG 2000 image is not valid");
}

}  // namespace
}  // namespace velbrin
