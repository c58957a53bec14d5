// The PNG check on files libpng wrote, then damaged: cut, flipped, and zlib faults made behind
// valid CRCs.

#include "formats/png_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "support/load_outcome.h"
#include "support/png_gif_builders.h"

namespace velbrin {
namespace {

using testing::Deflate;
using testing::EncodePng;
using testing::IdatStream;
using testing::Inflate;
using testing::JoinPng;
using testing::PngBytes;
using testing::PngChunk;
using testing::PngRecipe;
using testing::ReadOutcome;
using testing::ReadWith;
using testing::SplitPng;
using testing::WithImageData;

const FormatSettings kStrict{.strict = true};

// The odd sizes reach padded rows and empty passes: 33 pixels at 4 bits make 16.5 bytes, stored as
// 17, and a 1 x 1 interlaced picture has its pixel in just one of the seven Adam7 passes.
const PngRecipe kRecipes[] = {
    {},
    {.interlaced = true},
    {.width = 33, .height = 17, .colourType = 3, .bitDepth = 4},
    {.width = 9, .height = 40, .colourType = 0, .bitDepth = 1, .interlaced = true},
    {.width = 5, .height = 3, .colourType = 6, .bitDepth = 16},
    {.width = 1, .height = 1, .colourType = 4, .bitDepth = 8, .interlaced = true},
};

TEST(PngReaderTest, IntactFilesPassWithAndWithoutJunkAfterIend) {
    for (const PngRecipe& recipe : kRecipes) {
        PngBytes png = EncodePng(recipe);
        TPngReader reader(FormatSettings{});
        reader.LoadFromBytes(png);
        EXPECT_EQ(reader.Width(), recipe.width);
        EXPECT_EQ(reader.Height(), recipe.height);
        EXPECT_TRUE(ReadWith<TPngReader>(png, kStrict).loaded);
        png.insert(png.end(), {'j', 'u', 'n', 'k', 0, 0, 0, 0, 'I', 'D', 'A', 'T'});
        EXPECT_TRUE(ReadWith<TPngReader>(png, kStrict).loaded)
            << ReadWith<TPngReader>(png, kStrict).detail;
    }
}

// Where the image data ends: the end of the last IDAT chunk.
size_t EndOfImageData(const PngBytes& png) {
    // Starts past the 8-byte signature. A chunk takes 12 bytes besides its data: length, type and
    // CRC, four each. A later IDAT overwrites end, and a file without one gives 0.
    size_t at = 8, end = 0;
    while (at + 12 <= png.size()) {
        const uint32_t length = uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 |
                                uint32_t{png[at + 2]} << 8 | png[at + 3];
        if (std::string(png.begin() + at + 4, png.begin() + at + 8) == "IDAT") {
            end = at + 12 + length;
        }
        at += 12 + length;
    }
    return end;
}

TEST(PngReaderTest, EveryCutFails) {
    for (const PngRecipe& recipe : kRecipes) {
        const PngBytes png = EncodePng(recipe);
        const size_t imageEnd = EndOfImageData(png);
        for (size_t length = 0; length < png.size(); ++length) {
            const PngBytes cut(png.begin(), png.begin() + length);
            const ReadOutcome o = ReadWith<TPngReader>(cut);
            EXPECT_FALSE(o.loaded) << "cut at " << length;
            // Once the zlib stream is whole, the detail says the picture was.
            if (length >= imageEnd - 4) {
                EXPECT_THAT(o.detail, ::testing::EndsWith("after the image data")) << length;
            }
        }
    }
}

TEST(PngReaderTest, EveryFlippedByteFails) {
    // Every byte of a PNG up to IEND is under a CRC, a length or the signature.
    for (const PngRecipe& recipe : kRecipes) {
        const PngBytes png = EncodePng(recipe);
        for (size_t at = 0; at < png.size(); ++at) {
            for (const uint8_t mask : {0x01, 0x80}) {
                PngBytes flipped = png;
                flipped[at] ^= mask;
                EXPECT_FALSE(ReadWith<TPngReader>(flipped).loaded)
                    << "byte " << at << " ^ " << int(mask);
            }
        }
    }
}

// The check's own inflater changes no verdict: every cut and every flipped bit of files libpng
// wrote (small IDAT chunks and large pictures among them), and every flipped bit of their image
// data behind valid CRCs, fails or passes as it does with zlib inflating every stream, in the
// same words, with the same intact part.
TEST(PngReaderTest, EveryVerdictAsWithZlibAlone) {
    auto judge = [](const PngBytes& png, bool zlibOnly) {
        TPngReader reader(FormatSettings{});
        try {
            if (zlibOnly) {
                reader.LoadFromBytesWithZlibOnly(png);
            } else {
                reader.LoadFromBytes(png);
            }
            return std::string("loaded");
        } catch (const EVelbrinError& e) {
            const auto intact = e.Intact();
            return std::string(e.what()) + " | " +
                   (intact ? std::to_string(intact->intact) + " of " + std::to_string(intact->total)
                           : "-");
        }
    };
    std::vector<PngBytes> files;
    for (const PngRecipe& recipe : kRecipes) files.push_back(EncodePng(recipe));
    const auto plain = SplitPng(EncodePng({}));
    files.push_back(JoinPng(WithImageData(plain, Deflate(Inflate(IdatStream(plain))), 16)));
    for (const PngBytes& png : files) {
        for (size_t at = 0; at < png.size(); ++at) {
            const PngBytes cut(png.begin(), png.begin() + static_cast<ptrdiff_t>(at));
            EXPECT_EQ(judge(cut, false), judge(cut, true)) << "cut at " << at;
            for (const uint8_t mask : {0x01, 0x10, 0x80}) {
                PngBytes flipped = png;
                flipped[at] ^= mask;
                EXPECT_EQ(judge(flipped, false), judge(flipped, true))
                    << "byte " << at << " ^ " << int(mask);
            }
        }
    }
    // Flipped bits in the image data behind valid CRCs: the faults zlib itself judges.
    for (const PngBytes& png : files) {
        const auto chunks = SplitPng(png);
        for (size_t c = 0; c < chunks.size(); ++c) {
            if (chunks[c].type != "IDAT") continue;
            for (size_t at = 0; at < chunks[c].data.size(); ++at) {
                for (const uint8_t mask : {0x01, 0x08, 0x40}) {
                    auto changed = chunks;
                    changed[c].data[at] ^= mask;
                    const PngBytes flipped = JoinPng(changed);
                    EXPECT_EQ(judge(flipped, false), judge(flipped, true))
                        << "IDAT byte " << at << " ^ " << int(mask);
                }
            }
        }
    }
    const PngBytes large = EncodePng({.width = 400, .height = 300});
    for (size_t at = 0; at < large.size(); at += 997) {
        PngBytes flipped = large;
        flipped[at] ^= 0x20;
        EXPECT_EQ(judge(flipped, false), judge(flipped, true)) << "byte " << at;
    }
}

TEST(PngReaderTest, CutFileTellsTheRowsThatSurvive) {
    const PngBytes png =
        EncodePng({.width = 300, .height = 200, .sample = [](int x, int y, int c) {
                       return static_cast<uint16_t>(x * 131 + y * 71 + c * 29 + (x * y) % 17);
                   }});
    const PngBytes cut(png.begin(), png.begin() + png.size() / 2);
    const ReadOutcome o = ReadWith<TPngReader>(cut);
    ASSERT_FALSE(o.loaded);
    EXPECT_EQ(o.error, "PNG image is not valid");
    EXPECT_THAT(o.detail, ::testing::MatchesRegex("PNG: IDAT data end before the last row \\(row "
                                                  "[0-9]+ of 200\\)"));
    ASSERT_TRUE(o.intact.has_value());
    EXPECT_EQ(o.intact->total, 200u);
    EXPECT_GT(o.intact->intact, 50u);
    EXPECT_LT(o.intact->intact, 150u);
}

// The rows of the default recipe as the encoder filtered them, to deflate again.
std::vector<uint8_t> Rows() { return Inflate(IdatStream(SplitPng(EncodePng({})))); }

// Replaces the image data of the default file and keeps its other chunks, so a case fails on its
// zlib stream. A nonzero chunkSize spreads the stream over IDAT chunks of that size.
PngBytes WithStream(const std::vector<uint8_t>& stream, size_t chunkSize = 0) {
    return JoinPng(WithImageData(SplitPng(EncodePng({})), stream, chunkSize));
}

// One damaged file and the detail it must produce. The test body calls make, so a file is built
// when its case runs, not when the suite is registered.
struct DamageCase {
    const char* name;
    std::function<PngBytes()> make;
    std::string detail;
};

std::ostream& operator<<(std::ostream& out, const DamageCase& c) { return out << c.name; }

class PngDamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(PngDamageTest, FailsWithWhatAndWhere) {
    const ReadOutcome o = ReadWith<TPngReader>(GetParam().make());
    EXPECT_FALSE(o.loaded);
    EXPECT_EQ(o.error, o.loaded ? "" : "PNG image is not valid");
    EXPECT_EQ(o.detail, GetParam().detail);
}

std::vector<PngChunk> Chunks() { return SplitPng(EncodePng({})); }

// The default recipe: 24 x 10 RGB, 73 bytes a row with the filter byte.
INSTANTIATE_TEST_SUITE_P(
    Files, PngDamageTest,
    ::testing::Values(
        DamageCase{"ValidRowsThenShortStream",
                   [] {
                       auto rows = Rows();
                       rows.resize(73 * 6);
                       return WithStream(Deflate(rows));
                   },
                   "PNG: IDAT data end before the last row (row 7 of 10)"},
        DamageCase{"WrongAdler32",
                   [] {
                       auto stream = Deflate(Rows());
                       stream.back() ^= 0x01;
                       return WithStream(stream);
                   },
                   "PNG: zlib: incorrect data check (at the end of the last row)"},
        DamageCase{"NoFinalBlock", [] { return WithStream(Deflate(Rows(), false)); },
                   "PNG: zlib stream does not end after the last row (no final block or "
                   "Adler-32)"},
        DamageCase{"NoAdler32",
                   [] {
                       auto stream = Deflate(Rows());
                       stream.resize(stream.size() - 4);
                       return WithStream(stream, 40);
                   },
                   "PNG: zlib stream does not end after the last row (no final block or "
                   "Adler-32)"},
        DamageCase{"StreamCutInItsRows",
                   [] {
                       auto stream = Deflate(Rows());
                       stream.resize(stream.size() / 3);
                       return WithStream(stream);
                   },
                   "PNG: IDAT data end before the last row (row 5 of 10)"},
        DamageCase{"ExtraIdatAfterTheStream",
                   [] {
                       auto chunks = Chunks();
                       auto at = std::find_if(chunks.begin(), chunks.end(),
                                              [](const PngChunk& c) { return c.type == "IDAT"; });
                       chunks.insert(at + 1, PngChunk{"IDAT", Deflate({0, 1, 2})});
                       return JoinPng(chunks);
                   },
                   "PNG: IDAT after the end of the zlib stream"},
        DamageCase{"EmptyIdatAfterTheStream",
                   [] {
                       auto chunks = Chunks();
                       auto at = std::find_if(chunks.begin(), chunks.end(),
                                              [](const PngChunk& c) { return c.type == "IDAT"; });
                       chunks.insert(at + 1, PngChunk{"IDAT", {}});
                       return JoinPng(chunks);
                   },
                   "PNG: IDAT after the end of the zlib stream"},
        DamageCase{"EmptyIdatsBeforeTheStreamsEnd",
                   [] {
                       auto chunks = WithImageData(Chunks(), Deflate(Rows()), 50);
                       chunks.insert(chunks.begin() + 2, PngChunk{"IDAT", {}});
                       chunks.insert(chunks.begin() + 4, PngChunk{"IDAT", {}});
                       chunks.insert(chunks.begin() + 6, PngChunk{"tEXt", {'a', 0, 'b'}});
                       return JoinPng(chunks);
                   },
                   "PNG: IDAT at byte 232 after other chunks"},
        DamageCase{"BytesAfterTheStreamInItsIdat",
                   [] {
                       auto stream = Deflate(Rows());
                       stream.push_back(0);
                       return WithStream(stream);
                   },
                   "PNG: IDAT data after the end of the zlib stream"},
        DamageCase{"MoreRowsThanTheHeaderSays",
                   [] {
                       auto rows = Rows();
                       rows.insert(rows.end(), 73, 0);
                       return WithStream(Deflate(rows));
                   },
                   "PNG: image data longer than the header promises (more than 730 bytes)"},
        DamageCase{"FilterTypeFive",
                   [] {
                       auto rows = Rows();
                       rows[73 * 3] = 5;
                       return WithStream(Deflate(rows));
                   },
                   "PNG: filter type 5 at row 4 of 10"},
        DamageCase{"IdatBeforeIhdr",
                   [] {
                       auto chunks = Chunks();
                       std::swap(chunks[0], chunks[2]);
                       return JoinPng(chunks);
                   },
                   "PNG: first chunk is IDAT, not IHDR"},
        DamageCase{"IdatChunksNotInOneRun",
                   [] {
                       auto chunks = WithImageData(Chunks(), IdatStream(Chunks()), 50);
                       chunks.insert(chunks.begin() + 3, PngChunk{"tEXt", {'a', 0, 'b'}});
                       return JoinPng(chunks);
                   },
                   "PNG: IDAT at byte 146 after other chunks"},
        DamageCase{"UnknownCriticalChunk",
                   [] {
                       auto chunks = Chunks();
                       chunks.insert(chunks.begin() + 1, PngChunk{"ABCD", {}});
                       return JoinPng(chunks);
                   },
                   "PNG: unknown critical chunk ABCD at byte 33"},
        DamageCase{"NoPaletteForAnIndexedPicture",
                   [] {
                       auto chunks = SplitPng(EncodePng({.colourType = 3, .bitDepth = 8}));
                       std::erase_if(chunks, [](const PngChunk& c) { return c.type == "PLTE"; });
                       return JoinPng(chunks);
                   },
                   "PNG: PLTE missing before IDAT"},
        DamageCase{"TextOnly", [] { return PngBytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'}; },
                   "PNG: no PNG signature"},
        DamageCase{"BadBitDepth",
                   [] {
                       auto chunks = Chunks();
                       chunks[0].data[8] = 4;  // RGB at 4 bits
                       return JoinPng(chunks);
                   },
                   "PNG: IHDR declares colour type 2 at bit depth 4"},
        DamageCase{"CrcOfAnAncillaryChunk",
                   [] {
                       auto png = EncodePng({});
                       const auto chunks = SplitPng(png);
                       // tEXt follows IHDR: signature 8, IHDR 25; its CRC is the last 4 bytes.
                       png[8 + 25 + 12 + chunks[1].data.size() - 1] ^= 0x40;
                       return png;
                   },
                   "PNG: CRC error in chunk tEXt at byte 33"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The Adler-32 at the end of the image data, checked against the inflated rows however the
// IDAT chunks split it, and failing in the place of the other checks that zlib's own check took.

// `stream` with the bit `mask` of its Adler-32's byte `byte` (0 to 3) flipped.
std::vector<uint8_t> WithWrongAdler(std::vector<uint8_t> stream, int byte, uint8_t mask = 0x10) {
    stream[stream.size() - 4 + byte] ^= mask;
    return stream;
}

// `chunks` with their image data replaced by `stream`, cut into IDAT chunks before each offset
// of `cuts` (ascending).
PngBytes WithIdatCuts(const std::vector<PngChunk>& chunks, const std::vector<uint8_t>& stream,
                      const std::vector<size_t>& cuts) {
    std::vector<PngChunk> out;
    for (const PngChunk& chunk : WithImageData(chunks, stream)) {
        if (chunk.type != "IDAT") {
            out.push_back(chunk);
            continue;
        }
        size_t from = 0;
        for (const size_t cut : cuts) {
            out.push_back({"IDAT", {chunk.data.begin() + from, chunk.data.begin() + cut}});
            from = cut;
        }
        out.push_back({"IDAT", {chunk.data.begin() + from, chunk.data.end()}});
    }
    return JoinPng(out);
}

const PngRecipe kLargeRecipes[] = {
    // 360 KB of rows: more than one fill of the reader's scratch buffer.
    {.width = 400, .height = 300},
    {.width = 400, .height = 300, .interlaced = true},
    {.width = 77, .height = 50, .colourType = 6, .bitDepth = 16, .interlaced = true},
};

TEST(PngAdlerTest, AnyByteOfItSplitAcrossIdatChunks) {
    std::vector<PngRecipe> recipes(std::begin(kLargeRecipes), std::end(kLargeRecipes));
    recipes.push_back({});
    for (const PngRecipe& recipe : recipes) {
        const auto chunks = SplitPng(EncodePng(recipe));
        const auto stream = Deflate(Inflate(IdatStream(chunks)));
        const size_t n = stream.size();
        // The last IDAT holds 1 to 3 of its bytes, all 4, or the byte before them too; or each of
        // its bytes is an IDAT of its own.
        const std::vector<std::vector<size_t>> splits = {
            {n - 1},       {n - 2}, {n - 3}, {n - 4}, {n - 5}, {n - 4, n - 3, n - 2, n - 1},
            {n / 2, n - 2}};
        for (const auto& cuts : splits) {
            const std::string where = std::to_string(recipe.width) + " x " +
                                      std::to_string(recipe.height) + ", cut before " +
                                      std::to_string(n - cuts.front()) + " last bytes";
            const ReadOutcome valid = ReadWith<TPngReader>(WithIdatCuts(chunks, stream, cuts));
            EXPECT_TRUE(valid.loaded) << where << ": " << valid.detail;
            for (int byte = 0; byte < 4; ++byte) {
                for (const uint8_t mask : {0x01, 0x80}) {
                    const ReadOutcome o = ReadWith<TPngReader>(
                        WithIdatCuts(chunks, WithWrongAdler(stream, byte, mask), cuts));
                    EXPECT_EQ(o.detail,
                              "PNG: zlib: incorrect data check (at the end of the last row)")
                        << where << ", byte " << byte;
                }
            }
        }
    }
}

TEST(PngAdlerTest, IdatChunksOfOneByteEach) {
    for (const PngRecipe& recipe : kLargeRecipes) {
        const auto chunks = SplitPng(EncodePng(recipe));
        const auto stream = IdatStream(chunks);
        const ReadOutcome valid = ReadWith<TPngReader>(JoinPng(WithImageData(chunks, stream, 1)));
        EXPECT_TRUE(valid.loaded) << valid.detail;
        for (int byte = 0; byte < 4; ++byte) {
            EXPECT_EQ(ReadWith<TPngReader>(
                          JoinPng(WithImageData(chunks, WithWrongAdler(stream, byte), 1)))
                          .detail,
                      "PNG: zlib: incorrect data check (at the end of the last row)");
        }
    }
}

TEST(PngAdlerTest, OfOtherRowsFailsAsAnyWrongAdler) {
    // Rows changed behind a valid deflate stream: the stream ends with the Adler-32 of the rows
    // before the change.
    const auto chunks = SplitPng(EncodePng(kLargeRecipes[0]));
    const auto rows = Inflate(IdatStream(chunks));
    for (const size_t at : {size_t{1}, rows.size() / 2 + 7, rows.size() - 1}) {  // no filter byte
        auto changed = rows;
        changed[at] ^= 0x04;
        auto stream = Deflate(changed);
        const auto original = Deflate(rows);
        std::copy(original.end() - 4, original.end(), stream.end() - 4);
        EXPECT_EQ(ReadWith<TPngReader>(JoinPng(WithImageData(chunks, stream, 8192))).detail,
                  "PNG: zlib: incorrect data check (at the end of the last row)")
            << "byte " << at;
    }
}

TEST(PngAdlerTest, WrongAdlerBesideOtherDamage) {
    // The default recipe: 24 x 10 RGB, 73 bytes a row with the filter byte.
    struct Row {
        const char* name;
        std::vector<uint8_t> stream;
        std::string detail;
        std::optional<IntactPart> intact;
    };
    auto rows = Rows();
    auto tooFew = rows;
    tooFew.resize(73 * 6);
    auto tooMany = rows;
    tooMany.insert(tooMany.end(), 73, 0);
    auto badFilter = rows;
    badFilter[73 * 3] = 5;
    auto trailing = WithWrongAdler(Deflate(rows), 2);
    trailing.push_back(0);
    const Row table[] = {
        // The check of the sum comes before the check of the rows' count...
        {"TooFewRows", WithWrongAdler(Deflate(tooFew), 0),
         "PNG: zlib: incorrect data check (at row 7 of 10)",
         IntactPart{6, 10, IntactPart::Unit::kRows}},
        // ... and of the bytes after the stream...
        {"BytesAfterTheStream", trailing,
         "PNG: zlib: incorrect data check (at the end of the last row)", std::nullopt},
        // ... but after the rows that came out before the end.
        {"TooManyRows", WithWrongAdler(Deflate(tooMany), 3),
         "PNG: image data longer than the header promises (more than 730 bytes)", std::nullopt},
        {"BadFilterType", WithWrongAdler(Deflate(badFilter), 1),
         "PNG: filter type 5 at row 4 of 10", IntactPart{3, 10, IntactPart::Unit::kRows}},
    };
    for (const Row& row : table) {
        for (const size_t chunkSize : {size_t{0}, size_t{3}}) {
            const ReadOutcome o = ReadWith<TPngReader>(WithStream(row.stream, chunkSize));
            EXPECT_EQ(o.detail, row.detail) << row.name << ", IDAT of " << chunkSize;
            EXPECT_EQ(o.intact, row.intact) << row.name;
        }
    }
}

// A wrong Adler-32 found once every row is out says nothing of which rows are sound: no intact
// part, not "0 of 10 rows".
TEST(PngAdlerTest, AWrongSumAfterTheLastRowNamesNoIntactPart) {
    const ReadOutcome o = ReadWith<TPngReader>(WithStream(WithWrongAdler(Deflate(Rows()), 0)));
    EXPECT_EQ(o.detail, "PNG: zlib: incorrect data check (at the end of the last row)");
    EXPECT_EQ(o.intact, std::nullopt);
}

// ---- Deflate streams written bit by bit: what zlib says of each, in its own words ----

// A zlib stream's bits, first bit lowest, as deflate packs them.
class BitWriter {
public:
    // `count` bits of `value`, its lowest first (a header field, extra bits).
    BitWriter& Bits(uint32_t value, int count) {
        for (int i = 0; i < count; ++i) Bit((value >> i) & 1);
        return *this;
    }
    // A Huffman code of `length` bits, its highest first.
    BitWriter& Code(uint32_t code, int length) {
        for (int i = length - 1; i >= 0; --i) Bit((code >> i) & 1);
        return *this;
    }
    // The stream: zlib's header (0x78 0x01 unless given), the bits, then the Adler-32 of `rows`.
    std::vector<uint8_t> Stream(const std::vector<uint8_t>& rows, uint8_t cmf = 0x78,
                                uint8_t flg = 0x01) const {
        std::vector<uint8_t> out{cmf, flg};
        out.insert(out.end(), bytes_.begin(), bytes_.end());
        uint32_t a = 1, b = 0;
        for (const uint8_t byte : rows) {
            a = (a + byte) % 65521;
            b = (b + a) % 65521;
        }
        const uint32_t adler = b << 16 | a;
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(adler >> shift));
        return out;
    }

private:
    void Bit(uint32_t bit) {
        if (used_ % 8 == 0) bytes_.push_back(0);
        bytes_.back() = static_cast<uint8_t>(bytes_.back() | bit << (used_ % 8));
        ++used_;
    }
    std::vector<uint8_t> bytes_;
    size_t used_ = 0;
};

// The canonical codes of a set of lengths, by symbol.
std::vector<uint32_t> CanonicalCodes(const std::vector<int>& lengths) {
    int count[16] = {};
    for (const int l : lengths) ++count[l];
    count[0] = 0;
    uint32_t next[16] = {}, code = 0;
    for (int bits = 1; bits < 16; ++bits) next[bits] = code = (code + count[bits - 1]) << 1;
    std::vector<uint32_t> codes(lengths.size());
    for (size_t s = 0; s < lengths.size(); ++s) {
        if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
    }
    return codes;
}

// A dynamic block's header: every code length spelled out through a code-length code of 4 bits
// for 0 to 12 and 5 bits for 13 to 18, unless `precode` says otherwise, `first` (when not
// negative) written before them.
struct DynamicCodes {
    std::vector<int> lit, dist;
    std::vector<uint32_t> litCodes, distCodes;
};

DynamicCodes WriteDynamicHeader(BitWriter& w, std::vector<int> lit, std::vector<int> dist,
                                bool last = true, std::vector<int> precode = {}, int first = -1) {
    if (precode.empty()) {
        precode.assign(19, 5);
        std::fill(precode.begin(), precode.begin() + 13, 4);
    }
    const auto pre = CanonicalCodes(precode);
    w.Bits(last ? 1 : 0, 1).Bits(2, 2);
    w.Bits(uint32_t(lit.size() - 257), 5).Bits(uint32_t(dist.size() - 1), 5).Bits(19 - 4, 4);
    for (const int symbol : {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15}) {
        w.Bits(uint32_t(precode[size_t(symbol)]), 3);
    }
    if (first >= 0) w.Code(pre[size_t(first)], precode[size_t(first)]).Bits(0, 2);
    for (const auto* lengths : {&lit, &dist}) {
        for (const int l : *lengths) w.Code(pre[size_t(l)], precode[size_t(l)]);
    }
    return {lit, dist, CanonicalCodes(lit), CanonicalCodes(dist)};
}

// Lengths for a literal/length code of literal 0 (1 bit), the end of the block and length 3
// (symbol 257, 2 bits each): a complete code.
std::vector<int> SmallLiteralCode() {
    std::vector<int> lit(258, 0);
    lit[0] = 1;
    lit[256] = 2;
    lit[257] = 2;
    return lit;
}

// The rows of a 1 x 2 grey picture: two rows of a filter byte and a sample, all zeros.
const std::vector<uint8_t> kZeroRows(4, 0);

PngBytes TinyPng(const std::vector<uint8_t>& stream) {
    return JoinPng(WithImageData(
        SplitPng(EncodePng({.width = 1, .height = 2, .colourType = 0, .bitDepth = 8})), stream));
}

// Literal 0, then length 3 at a distance whose code is `distanceCode` of `distanceBits` bits
// (and `extra` bits after it), then the end of the block: the four zero bytes of kZeroRows.
std::vector<uint8_t> ZerosThroughDistanceCode(const std::vector<int>& dist, uint32_t distanceCode,
                                              int distanceBits) {
    BitWriter w;
    const DynamicCodes c = WriteDynamicHeader(w, SmallLiteralCode(), dist);
    w.Code(c.litCodes[0], 1).Code(c.litCodes[257], 2).Code(distanceCode, distanceBits);
    w.Code(c.litCodes[256], 2);
    return w.Stream(kZeroRows);
}

// A fixed-code block: literal 0, then the given literal/length symbol (7 to 9 bits) and, for a
// length, distance code `distance`, then the end of the block.
std::vector<uint8_t> FixedCodes(int symbol, int distance = 0) {
    BitWriter w;
    w.Bits(1, 1).Bits(1, 2);
    w.Code(0x30, 8);  // literal 0
    if (symbol < 144) {
        w.Code(0x30 + uint32_t(symbol), 8);
    } else if (symbol < 256) {
        w.Code(0x190 + uint32_t(symbol - 144), 9);
    } else if (symbol < 280) {
        w.Code(uint32_t(symbol - 256), 7);
    } else {
        w.Code(0xC0 + uint32_t(symbol - 280), 8);
    }
    if (symbol > 256) w.Code(uint32_t(distance), 5);
    w.Code(0, 7);  // the end of the block
    return w.Stream(kZeroRows);
}

TEST(PngStreamTest, StreamsZlibTakesPassWhateverTheFastInflaterMakesOfThem) {
    struct Row {
        const char* name;
        std::vector<uint8_t> stream;
    };
    std::vector<int> noDistances(1, 0);
    BitWriter literalsOnly;
    const DynamicCodes c = WriteDynamicHeader(literalsOnly, SmallLiteralCode(), noDistances);
    for (int i = 0; i < 4; ++i) literalsOnly.Code(c.litCodes[0], 1);
    literalsOnly.Code(c.litCodes[256], 2);
    BitWriter stored;
    stored.Bits(1, 1).Bits(0, 2).Bits(0, 5).Bits(4, 16).Bits(0xFFFB, 16).Bits(0, 32);
    const Row table[] = {
        // Two distance codes of one bit each, the first used.
        {"TwoDistanceCodes", ZerosThroughDistanceCode({1, 1}, 0, 1)},
        // One distance code of one bit, which zlib takes (its other half is no code).
        {"OneDistanceCode", ZerosThroughDistanceCode({1}, 0, 1)},
        // No distance code at all, and no match.
        {"NoDistanceCode", literalsOnly.Stream(kZeroRows)},
        // A match of the fixed codes at distance 1 (code 0).
        {"FixedCodes", FixedCodes(257, 0)},
        {"Stored", stored.Stream(kZeroRows)},
        // A window of 256 bytes declared: zlib keeps its own of 32 KiB.
        {"SmallWindow", FixedCodes(257, 0)},
    };
    for (const Row& row : table) {
        std::vector<uint8_t> stream = row.stream;
        if (std::string(row.name) == "SmallWindow") {
            stream[0] = 0x08;
            stream[1] = 0x1D;  // (0x08 << 8 | 0x1D) % 31 == 0
        }
        const ReadOutcome o = ReadWith<TPngReader>(TinyPng(stream));
        EXPECT_TRUE(o.loaded) << row.name << ": " << o.detail;
    }
}

TEST(PngStreamTest, ZlibsWordsForWhatItRefuses) {
    struct Row {
        const char* name;
        std::function<std::vector<uint8_t>()> stream;
        std::string detail;
    };
    const Row table[] = {
        {"IncorrectHeaderCheck",
         [] {
             auto s = FixedCodes(257);
             s[1] = 0x02;
             return s;
         },
         "PNG: zlib: incorrect header check (at row 1 of 2)"},
        {"UnknownCompressionMethod",
         [] {
             auto s = FixedCodes(257);
             s[0] = 0x77;
             s[1] = 0x09;  // (0x77 << 8 | 0x09) % 31 == 0
             return s;
         },
         "PNG: zlib: unknown compression method (at row 1 of 2)"},
        {"InvalidWindowSize",
         [] {
             auto s = FixedCodes(257);
             s[0] = 0x88;
             s[1] = 0x1C;  // (0x88 << 8 | 0x1C) % 31 == 0
             return s;
         },
         "PNG: zlib: invalid window size (at row 1 of 2)"},
        {"PresetDictionary",
         [] {
             auto s = FixedCodes(257);
             s[1] = 0xBB;  // FDICT, (0x78 << 8 | 0xBB) % 31 == 0
             return s;
         },
         "PNG: zlib: error (at row 1 of 2)"},
        {"InvalidBlockType", [] { return BitWriter().Bits(1, 1).Bits(3, 2).Stream(kZeroRows); },
         "PNG: zlib: invalid block type (at row 1 of 2)"},
        {"InvalidStoredBlockLengths",
         [] {
             return BitWriter().Bits(1, 1).Bits(0, 2).Bits(0, 5).Bits(4, 16).Bits(4, 16).Stream(
                 kZeroRows);
         },
         "PNG: zlib: invalid stored block lengths (at row 1 of 2)"},
        {"TooManyLengthSymbols",
         [] {
             BitWriter w;
             WriteDynamicHeader(w, std::vector<int>(287, 9), {1, 1});
             return w.Stream(kZeroRows);
         },
         "PNG: zlib: too many length or distance symbols (at row 1 of 2)"},
        {"InvalidCodeLengthsSet",
         [] {
             BitWriter w;
             std::vector<int> precode(19, 0);  // one code of 1 bit: incomplete
             precode[1] = 1;
             WriteDynamicHeader(w, SmallLiteralCode(), {1, 1}, true, precode);
             return w.Stream(kZeroRows);
         },
         "PNG: zlib: invalid code lengths set (at row 1 of 2)"},
        {"InvalidBitLengthRepeat",
         [] {
             BitWriter w;
             WriteDynamicHeader(w, SmallLiteralCode(), {1, 1}, true, {}, 16);
             return w.Stream(kZeroRows);
         },
         "PNG: zlib: invalid bit length repeat (at row 1 of 2)"},
        {"MissingEndOfBlock",
         [] {
             BitWriter w;
             auto lit = SmallLiteralCode();
             lit[256] = 0;
             lit[1] = 2;
             WriteDynamicHeader(w, lit, {1, 1});
             return w.Stream(kZeroRows);
         },
         "PNG: zlib: invalid code -- missing end-of-block (at row 1 of 2)"},
        {"IncompleteLiteralCode",
         [] {
             BitWriter w;
             auto lit = SmallLiteralCode();
             lit[257] = 3;
             WriteDynamicHeader(w, lit, {1, 1});
             return w.Stream(kZeroRows);
         },
         "PNG: zlib: invalid literal/lengths set (at row 1 of 2)"},
        {"OversubscribedDistanceCode",
         [] {
             BitWriter w;
             WriteDynamicHeader(w, SmallLiteralCode(), {1, 1, 1});
             return w.Stream(kZeroRows);
         },
         "PNG: zlib: invalid distances set (at row 1 of 2)"},
        // The unused half of a one-code distance code.
        {"UnusedHalfOfOneDistanceCode", [] { return ZerosThroughDistanceCode({1}, 1, 1); },
         "PNG: zlib: invalid distance code (at row 1 of 2)"},
        {"FixedLengthCode286", [] { return FixedCodes(286); },
         "PNG: zlib: invalid literal/length code (at row 1 of 2)"},
        {"FixedDistanceCode30", [] { return FixedCodes(257, 30); },
         "PNG: zlib: invalid distance code (at row 1 of 2)"},
        {"DistanceTooFarBack", [] { return FixedCodes(257, 1); },
         "PNG: zlib: invalid distance too far back (at row 1 of 2)"},
    };
    for (const Row& row : table) {
        const std::vector<uint8_t> stream = row.stream();
        for (const size_t chunkSize : {size_t{0}, size_t{1}}) {
            const ReadOutcome o = ReadWith<TPngReader>(JoinPng(WithImageData(
                SplitPng(EncodePng({.width = 1, .height = 2, .colourType = 0, .bitDepth = 8})),
                stream, chunkSize)));
            EXPECT_EQ(o.detail, row.detail) << row.name << ", IDAT of " << chunkSize;
        }
    }
}

// A fault in the image data comes before any fault of a chunk after them, as zlib, inflating
// chunk by chunk, found it first.
TEST(PngStreamTest, AFaultInTheImageDataComesBeforeTheChunksAfterThem) {
    const auto tiny =
        SplitPng(EncodePng({.width = 1, .height = 2, .colourType = 0, .bitDepth = 8}));
    const auto idat =
        std::find_if(tiny.begin(), tiny.end(), [](const PngChunk& c) { return c.type == "IDAT"; }) -
        tiny.begin();
    struct Row {
        const char* name;
        PngChunk after;
        bool badCrc;
    };
    const Row table[] = {
        {"IdatWithABadCrc", {"IDAT", {1, 2, 3}}, true},
        {"ChunkOfNoValidType", {"I#AT", {}}, false},
        {"SecondIhdr", {"IHDR", tiny[0].data}, false},
        {"UnknownCriticalChunk", {"ABCD", {}}, false},
    };
    for (const std::vector<uint8_t>& stream :
         {FixedCodes(257, 1), FixedCodes(286),
          BitWriter().Bits(1, 1).Bits(3, 2).Stream(kZeroRows)}) {
        const std::string alone = ReadWith<TPngReader>(TinyPng(stream)).detail;
        ASSERT_THAT(alone, ::testing::StartsWith("PNG: zlib: "));
        for (const Row& row : table) {
            auto chunks = WithImageData(tiny, stream);
            chunks.insert(chunks.begin() + idat + 1, row.after);
            PngBytes png = JoinPng(chunks);
            if (row.badCrc) {
                // The inserted chunk's CRC: the last 4 bytes before the IEND chunk's 12.
                png[png.size() - 12 - 1] ^= 0x01;
            }
            EXPECT_EQ(ReadWith<TPngReader>(png).detail, alone) << row.name;
        }
    }
}

TEST(PngReaderTest, NoIendFails) {
    auto chunks = Chunks();
    chunks.pop_back();
    const PngBytes png = JoinPng(chunks);
    EXPECT_EQ(ReadWith<TPngReader>(png).detail, "PNG: file ends before IEND, at byte " +
                                                    std::to_string(png.size()) +
                                                    " after the image data");
}

TEST(PngReaderTest, PixelCapIsCheckedBeforeAnyImageData) {
    // 40000 x 30000 declared; the image data is a few rows: the cap decides first.
    auto chunks = Chunks();
    chunks[0].data = {0, 0, 0x9C, 0x40, 0, 0, 0x75, 0x30, 8, 2, 0, 0, 0};
    const PngBytes png = JoinPng(chunks);
    const ReadOutcome o = ReadWith<TPngReader>(png);
    EXPECT_EQ(o.error, "PNG image exceeds the pixel limit");
    EXPECT_EQ(o.detail,
              "40000 x 30000 = 1200000000 pixels, more than the pixel limit of 1073741824");
    // Under the cap the same file fails on its data instead.
    FormatSettings generous;
    generous.maxPixels = 0;
    EXPECT_EQ(ReadWith<TPngReader>(png, generous).detail,
              "PNG: IDAT data end before the last row (row 1 of 30000)");
    FormatSettings tight;
    tight.maxPixels = 239;
    EXPECT_EQ(ReadWith<TPngReader>(EncodePng({}), tight).detail,
              "24 x 10 = 240 pixels, more than the pixel limit of 239");
}

}  // namespace
}  // namespace velbrin
