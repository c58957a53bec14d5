/*
 * Runs the WebP reader over freshly encoded pictures that are whole, padded, cut or damaged, and
 * holds it to the exact wording of its errors. Damage is done in one of two ways: bytes are
 * patched at an offset of the flat file, which leaves the sizes around them as they were, or the
 * file is parsed into a WebPTree, edited and built again, which writes matching sizes so that the
 * edit is the only fault. A plain load judges the container and a strict one also decodes, so
 * several tests load the same bytes both ways and compare. The last test goes through the scan
 * instead of calling the reader directly.
 */
#include "formats/webp_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "check/format_registry.h"
#include "check/scan.h"
#include "support/load_outcome.h"
#include "support/picture_builders.h"
#include "support/webp_tiff_builders.h"

namespace velbrin {
namespace {

using testing::Bytes;
using ::testing::HasSubstr;
using testing::MakeWebP;
using testing::ReadOutcome;
using testing::ReadWith;
using ::testing::StartsWith;
using testing::WebPKind;
using testing::WebPRecipe;

// A WebP file as a tree of chunks, to damage one chunk and write the sizes around it again.
struct RiffChunk {
    // Holds four characters, so a short name carries its trailing space: "VP8 ", not "VP8".
    std::string fourcc;
    Bytes payload;                 // for ANMF: its 16-byte header alone
    std::vector<RiffChunk> inner;  // the chunks of an ANMF frame
};

// Reads the chunks lying in [from, to), calling itself for the ones inside an animation frame.
// Declared sizes are taken at their word, so the input must be an intact file; damage belongs in
// the resulting tree or in the flat bytes, not in what is parsed here. Fewer than 8 bytes left
// over cannot hold a chunk header and end the loop.
std::vector<RiffChunk> ParseChunks(const Bytes& bytes, size_t from, size_t to) {
    std::vector<RiffChunk> chunks;
    size_t at = from;
    while (at + 8 <= to) {
        RiffChunk chunk;
        chunk.fourcc.assign(bytes.begin() + at, bytes.begin() + at + 4);
        // Sizes are little-endian. The top byte is cast before its shift because a value of 128 or
        // more would otherwise run into the sign bit of an int.
        const uint32_t size = bytes[at + 4] | (bytes[at + 5] << 8) | (bytes[at + 6] << 16) |
                              (static_cast<uint32_t>(bytes[at + 7]) << 24);
        const size_t start = at + 8;
        if (chunk.fourcc == "ANMF") {
            // A frame starts with 16 bytes of position, size, duration and flags, and its own
            // chunks fill the rest. Keeping the two apart lets a test edit the header or an inner
            // chunk on its own.
            chunk.payload.assign(bytes.begin() + start, bytes.begin() + start + 16);
            chunk.inner = ParseChunks(bytes, start + 16, start + size);
        } else {
            chunk.payload.assign(bytes.begin() + start, bytes.begin() + start + size);
        }
        chunks.push_back(chunk);
        // A chunk of odd size is followed by one pad byte that its size leaves out: a 3-byte
        // payload at 20 ends at 23, and the next header is at 24.
        at = start + size + (size & 1);
    }
    return chunks;
}

// Appends the chunks to out, working from the inside outwards: inner chunks are first added to a
// copy of the frame's header, so the size written for the frame already covers them. Sizes come
// from the payloads as they are now, which is what lets a test resize a payload without touching
// any size field.
void WriteChunks(const std::vector<RiffChunk>& chunks, Bytes& out) {
    for (const RiffChunk& chunk : chunks) {
        Bytes payload = chunk.payload;
        WriteChunks(chunk.inner, payload);
        out.insert(out.end(), chunk.fourcc.begin(), chunk.fourcc.end());
        testing::PutU32(out, static_cast<uint32_t>(payload.size()));
        out.insert(out.end(), payload.begin(), payload.end());
        // The pad byte comes after the size was written, so the chunk itself does not count it,
        // but an enclosing frame or the RIFF does.
        if (payload.size() & 1) out.push_back(0);
    }
}

// An editable copy of a file: parse, change chunks, then Build. Parsing starts at byte 12, behind
// "RIFF", the size and "WEBP"; those are not kept, since Build writes them anew.
struct WebPTree {
    explicit WebPTree(const Bytes& file) : chunks(ParseChunks(file, 12, file.size())) {}
    Bytes Build() const {
        Bytes body;
        WriteChunks(chunks, body);
        Bytes out = {'R', 'I', 'F', 'F'};
        // The RIFF size covers everything after itself, so the 4 bytes of "WEBP" are added to the
        // chunks.
        testing::PutU32(out, static_cast<uint32_t>(body.size() + 4));
        out.insert(out.end(), {'W', 'E', 'B', 'P'});
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }
    // The n-th chunk (from 0) named fourcc at the top level or inside a frame.
    RiffChunk& Find(const std::string& fourcc, int n = 0) {
        for (RiffChunk& chunk : chunks) {
            // n drops only on a matching name, because && skips the decrement otherwise. Counting
            // follows file order through both levels, so Find("VP8L", 1) in an animation is the
            // second frame's picture. The reference points into the tree and does not survive an
            // insertion into the vector that holds the chunk.
            if (chunk.fourcc == fourcc && n-- == 0) return chunk;
            for (RiffChunk& inner : chunk.inner) {
                if (inner.fourcc == fourcc && n-- == 0) return inner;
            }
        }
        throw std::runtime_error("no chunk " + fourcc);
    }
    std::vector<RiffChunk> chunks;
};

// Where the n-th (from 0) run of bytes spelling fourcc starts in a file: a chunk's header.
size_t OffsetOf(const Bytes& file, const std::string& fourcc, int n = 0) {
    // The search starts behind the 12-byte RIFF header and moves by single bytes, not by chunks,
    // so compressed data that happened to spell the name would count as a match too.
    for (size_t at = 12; at + 4 <= file.size(); ++at) {
        if (std::equal(fourcc.begin(), fourcc.end(), file.begin() + at) && n-- == 0) return at;
    }
    throw std::runtime_error("no chunk " + fourcc);
}

// Reads a little-endian number as chunk sizes are stored; the caller makes sure that four bytes
// exist at that offset.
uint32_t U32At(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// What loading gives: nullopt when it loads, else the error's detail.
// The pixel limit the readers are tested with unless a test sets its own.
constexpr uint64_t kPixels = uint64_t{1} << 28;

struct Fixture {
    std::string name;
    WebPRecipe recipe;
};
void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

// Recipes give width, height, kind and frame count; a count above 1 makes an animation. Between
// them they cover lossy and lossless data, with and without alpha.
const std::vector<Fixture> kFixtures = {
    {"Lossy", {64, 48, WebPKind::kLossy, 1}},
    {"Lossless", {64, 48, WebPKind::kLossless, 1}},
    {"LossyAlpha", {64, 48, WebPKind::kLossyAlpha, 1}},
    {"LosslessAlpha", {64, 48, WebPKind::kLosslessAlpha, 1}},
    {"AnimatedLossy", {64, 48, WebPKind::kLossy, 3}},
    {"AnimatedLossless", {32, 24, WebPKind::kLossless, 3}},
    {"AnimatedAlpha", {32, 24, WebPKind::kLossyAlpha, 3}},
};

class WebPFixtureTest : public ::testing::TestWithParam<Fixture> {
protected:
    // GetParam() is already set when the fixture is constructed, so each test instance encodes its
    // own copy of the file.
    Bytes file = MakeWebP(GetParam().recipe);
};

TEST_P(WebPFixtureTest, IntactFileLoadsWithItsSizeAndFrames) {
    // A sound file must pass both modes; strict goes on to decode the data, so this also shows
    // that the fixtures themselves can be decoded.
    for (bool strict : {false, true}) {
        FormatSettings limits;
        limits.strict = strict;
        TWebPImage picture(limits);
        ASSERT_NO_THROW(picture.LoadFromBytes(file)) << "strict " << strict;
        EXPECT_EQ(picture.Width(), GetParam().recipe.width);
        EXPECT_EQ(picture.Height(), GetParam().recipe.height);
        EXPECT_EQ(picture.FrameCount(), GetParam().recipe.frames);
    }
}

TEST_P(WebPFixtureTest, BytesAfterTheRiffPass) {
    // Junk of three sorts: a single byte, a long run, and a scrap that looks like the start of
    // another RIFF and must not be parsed as one.
    for (const Bytes& junk : {Bytes{0}, Bytes(1000, 0xFF), Bytes{'R', 'I', 'F', 'F', 1, 2, 3}}) {
        Bytes longer = file;
        longer.insert(longer.end(), junk.begin(), junk.end());
        EXPECT_EQ(ReadWith<TWebPImage>(longer, {.maxPixels = kPixels}).FailureDetail(),
                  std::nullopt);
        EXPECT_EQ(
            ReadWith<TWebPImage>(longer, {.maxPixels = kPixels, .strict = true}).FailureDetail(),
            std::nullopt);
    }
}

// Every cut fails, in both modes: the RIFF header says how long the file is.
TEST_P(WebPFixtureTest, EveryCutFails) {
    std::vector<size_t> lengths;
    // Every length within the first 64 bytes is tried, where the headers lie and each byte can end
    // in a different field; after that a stride of 37 samples the data.
    for (size_t n = 0; n < 64; ++n) lengths.push_back(n);
    for (size_t n = 64; n < file.size(); n += 37) lengths.push_back(n);
    // Starts at 1, since 0 would add the whole file, which loads. These cuts catch a reader that
    // overlooks a few missing bytes at the end.
    for (size_t back = 1; back <= 8; ++back) lengths.push_back(file.size() - back);
    for (size_t n : lengths) {
        const Bytes cut = testing::Cut(file, n);
        EXPECT_NE(ReadWith<TWebPImage>(cut, {.maxPixels = kPixels}).FailureDetail(), std::nullopt)
            << "cut at " << n;
        EXPECT_NE(ReadWith<TWebPImage>(cut, {.maxPixels = kPixels, .strict = true}).FailureDetail(),
                  std::nullopt)
            << "cut at " << n;
    }
}

// The row's name becomes part of the test's name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Encoded, WebPFixtureTest, ::testing::ValuesIn(kFixtures),
                         [](const auto& test) { return test.param.name; });

TEST(WebPReader, CutStillPictureSaysWhereAndHowManyRowsDecode) {
    const Bytes file = MakeWebP({64, 48, WebPKind::kLossless, 1});
    const ReadOutcome half =
        ReadWith<TWebPImage>(testing::Cut(file, file.size() / 2), {.maxPixels = kPixels});
    // The chunk's payload begins at byte 20, after 12 bytes of RIFF header and 8 of chunk header,
    // hence both subtractions of 20. The second one equals the declared size only while the
    // payload is even, as a pad byte would be counted in the file's size.
    EXPECT_EQ(half.FailureDetail(),
              "WebP: the file ends after " + std::to_string(file.size() / 2) + " of the " +
                  std::to_string(file.size()) +
                  " bytes its RIFF header declares, in the VP8L chunk at byte 12 after " +
                  std::to_string(file.size() / 2 - 20) + " of its " +
                  std::to_string(file.size() - 20) + " bytes");
    ASSERT_TRUE(half.intact.has_value());
    EXPECT_EQ(half.intact->total, 48u);
    EXPECT_EQ(half.intact->unit, IntactPart::Unit::kRows);
    // How many rows decode from half the data depends on the encoder, so only the bounds are
    // fixed: some, but not all.
    EXPECT_GT(half.intact->intact, 0u);
    EXPECT_LT(half.intact->intact, 48u);
    // Cut within the header, no row is known.
    EXPECT_EQ(ReadWith<TWebPImage>(testing::Cut(file, 10), {.maxPixels = kPixels}).FailureDetail(),
              "WebP: the file ends after 10 bytes, within the RIFF header");
}

// Damage the container shows, one row a fault; each is built from an intact file.
struct Damage {
    std::string name;
    WebPRecipe recipe;
    // Takes the intact file by value and returns the damaged one, so rows cannot affect each
    // other.
    std::function<Bytes(Bytes)> damage;
    // Compared in full, offsets and sizes included. Several of these numbers come from the encoded
    // data, so a change to a recipe or to the encoder's output means updating them.
    std::string detail;
};
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class WebPDamageTest : public ::testing::TestWithParam<Damage> {};

// Both modes must give the same detail: a fault in the container is reported as such, and strict
// decoding must not put a decoder error in its place.
TEST_P(WebPDamageTest, FailsWithItsDetail) {
    const Bytes file = GetParam().damage(MakeWebP(GetParam().recipe));
    const ReadOutcome outcome = ReadWith<TWebPImage>(file, {.maxPixels = kPixels});
    EXPECT_EQ(outcome.error, "WebP image is not valid");
    EXPECT_EQ(outcome.FailureDetail(), GetParam().detail);
    EXPECT_EQ(ReadWith<TWebPImage>(file, {.maxPixels = kPixels, .strict = true}).FailureDetail(),
              GetParam().detail);
}

const WebPRecipe kLossy = {64, 48, WebPKind::kLossy, 1};
const WebPRecipe kLossless = {64, 48, WebPKind::kLossless, 1};
const WebPRecipe kAlpha = {64, 48, WebPKind::kLossyAlpha, 1};
const WebPRecipe kAnimation = {32, 24, WebPKind::kLossless, 3};

INSTANTIATE_TEST_SUITE_P(
    Container, WebPDamageTest,
    ::testing::Values(
        Damage{"NotRiff", kLossy,
               [](Bytes b) {
                   b[0] = 'X';
                   return b;
               },
               "WebP: no RIFF header of a WEBP file"},
        Damage{"RiffOfAnotherKind", kLossy,
               [](Bytes b) {
                   // Bytes 8 to 11 name the kind of RIFF; the size and the chunks stay as they
                   // were, so the kind alone is what gets refused.
                   b[8] = 'A';
                   b[9] = 'V';
                   b[10] = 'I';
                   b[11] = ' ';
                   return b;
               },
               "WebP: no RIFF header of a WEBP file"},
        Damage{"RiffSizeTooSmallForAChunk", kLossy,
               [](Bytes b) {
                   // Of the 8 declared bytes "WEBP" takes 4, and the 4 left cannot hold even a
                   // chunk header of 8.
                   testing::SetU32(b, 4, 8);
                   return b;
               },
               "WebP: the RIFF header declares 8 bytes"},
        Damage{"ChunkPastTheRiffWithJunkAfterIt", kLossy,
               [](Bytes b) {
                   // The RIFF ends where it should; the chunk claims the junk after it.
                   testing::SetU32(b, 16, static_cast<uint32_t>(b.size()));
                   // The file grows from 1582 to 4746 bytes. The chunk's payload would run from 20
                   // to 1602, which the file now has but the RIFF does not, so the RIFF's end must
                   // be the bound that is checked.
                   b.resize(b.size() * 3, 0);
                   return b;
               },
               "WebP: the VP8 chunk at byte 12 declares 1582 bytes, past the end of the RIFF at "
               "byte 1582"},
        Damage{"StrayBytesAtTheRiffEnd", kLossy,
               [](Bytes b) {
                   b.insert(b.end(), {'E', 'X', 'I', 'F'});
                   // Without the larger RIFF size the four bytes would lie behind the RIFF and
                   // pass as junk.
                   testing::SetU32(b, 4, static_cast<uint32_t>(b.size() - 8));
                   return b;
               },
               "WebP: the RIFF ends in 4 bytes, too few for a chunk"},
        Damage{"FirstChunkUnknown", kLossy,
               [](Bytes b) {
                   // Byte 15 is the last character of the first chunk's name, turning "VP8 " into
                   // "VP8u".
                   b[15] = 'u';
                   return b;
               },
               "WebP: the first chunk is VP8u, not VP8, VP8L or VP8X"},
        Damage{"Vp8StartCode", kLossy,
               [](Bytes b) {
                   // The payload starts at 20 with a 3-byte frame tag, and the start code follows
                   // it.
                   b[20 + 3] ^= 0xFF;
                   return b;
               },
               "WebP: the VP8 chunk at byte 12 lacks the frame start code"},
        Damage{"Vp8NotAKeyFrame", kLossy,
               [](Bytes b) {
                   // The lowest bit of the frame tag is 0 for a key frame, the only sort a WebP
                   // picture may hold.
                   b[20] |= 1;
                   return b;
               },
               "WebP: the VP8 chunk at byte 12 does not hold a key frame"},
        Damage{"Vp8FirstPartitionPastTheChunk", kLossy,
               [](Bytes b) {
                   // 19 bits of partition size above the frame tag's five flag bits.
                   b[20] = static_cast<uint8_t>((b[20] & 0x1F) | 0xE0);
                   // With all 19 bits set the size is 0x7FFFF = 524287. The file's 1582 bytes
                   // leave a payload of 1562, and 1552 remain after the 10 bytes of tag, start
                   // code and dimensions.
                   b[21] = 0xFF;
                   b[22] = 0xFF;
                   return b;
               },
               "WebP: the VP8 chunk at byte 12: its first partition declares 524287 bytes, 1552 "
               "follow it including the coefficient data"},
        Damage{"Vp8lSignature", kLossless,
               [](Bytes b) {
                   b[20] = 0x2E;
                   return b;
               },
               "WebP: the VP8L chunk at byte 12 lacks the lossless signature 0x2F"},
        Damage{"Vp8lVersion", kLossless,
               [](Bytes b) {
                   // The version sits in the top three bits of this byte, so 0x40 gives binary
                   // 010, which is 2.
                   b[24] |= 0x40;
                   return b;
               },
               "WebP: the VP8L chunk at byte 12 has unknown version 2"},
        Damage{"CanvasDiffersFromPicture", kAlpha,
               [](Bytes b) {
                   // The canvas width is stored less one, behind 8 bytes of chunk header and 4 of
                   // flags: 63 becomes 64, a width of 65.
                   b[OffsetOf(b, "VP8X") + 12] += 1;
                   return b;
               },
               "WebP: the picture is 64 x 48, the VP8X chunk declares a 65 x 48 canvas"},
        Damage{"UncompressedAlphaTooShort", kAlpha,
               [](Bytes b) {
                   WebPTree tree(b);
                   // The low two bits hold the compression method. The data stays as short as
                   // compression made it, far below the 64 * 48 = 3072 bytes that plain alpha
                   // takes.
                   tree.Find("ALPH").payload[0] &= 0xFC;  // says: no compression
                   return tree.Build();
               },
               "WebP: the ALPH chunk at byte 30 holds 17 bytes of uncompressed alpha, the 64 x 48 "
               "picture needs 3072"},
        Damage{"AlphaWithLosslessPicture", kLossless,
               [](Bytes b) {
                   WebPTree tree(b);
                   // Both go in at the front, so the order ends up VP8X, ALPH, VP8L. VP8X has to
                   // be there because ALPH may not come first; its 8 + 10 bytes put ALPH at byte
                   // 30. Its 63 and 47 are the dimensions less one, matching the 64 x 48 picture
                   // so that the canvas raises no error of its own.
                   tree.chunks.insert(tree.chunks.begin(), RiffChunk{"ALPH", {0x01, 0, 0}, {}});
                   tree.chunks.insert(tree.chunks.begin(),
                                      RiffChunk{"VP8X", {0x10, 0, 0, 0, 63, 0, 0, 47, 0, 0}, {}});
                   return tree.Build();
               },
               "WebP: the ALPH chunk at byte 30 comes before a lossless picture"},
        Damage{
            "FrameOutsideTheCanvas", kAnimation,
            [](Bytes b) {
                WebPTree tree(b);
                // Frame offsets are stored halved, so 1 means x = 2, and a frame 32 wide then
                // reaches to 34.
                tree.Find("ANMF", 1).payload[0] = 1;  // x = 2
                return tree.Build();
            },
            "WebP: frame 2 (the ANMF chunk at byte 2222), 32 x 24 at (2, 0), reaches outside the "
            "32 x 24 canvas"},
        Damage{"FrameBeforeAnim", kAnimation,
               [](Bytes b) {
                   WebPTree tree(b);
                   // Chunk 0 is VP8X, 1 is ANIM and 2 is the first frame. After the swap the frame
                   // starts at byte 30, right behind VP8X.
                   std::swap(tree.chunks[1], tree.chunks[2]);
                   return tree.Build();
               },
               "WebP: frame 1 (the ANMF chunk at byte 30) comes before the ANIM chunk"},
        Damage{"FrameWithoutPicture", kAnimation,
               [](Bytes b) {
                   WebPTree tree(b);
                   // Only the name changes, so every size still fits and the frame lacks nothing
                   // but a picture chunk that is recognised.
                   tree.Find("ANMF", 2).inner.front().fourcc = "XYZW";
                   return tree.Build();
               },
               "WebP: frame 3 (the ANMF chunk at byte 4408) has no VP8 or VP8L chunk"},
        Damage{"FrameChunkPastTheFrame", kAnimation,
               [](Bytes b) {
                   // The second frame's VP8L chunk claims 8 bytes more than its frame holds.
                   const size_t inner = OffsetOf(b, "ANMF", 1) + 8 + 16;
                   // Patched in the flat file, because Build would write a fitting size. The claim
                   // rises from 2154 to 2162 while the frame's own size stays.
                   testing::SetU32(b, inner + 4, U32At(b, inner + 4) + 8);
                   return b;
               },
               "WebP: frame 2 (the ANMF chunk at byte 2222): the VP8L chunk at byte 2246 declares "
               "2162 bytes, 2154 are left in the frame"}),
    [](const auto& test) { return test.param.name; });

// A bitstream cut short with every size around it written to match: the container is sound, so
// only decoding sees it (--strict).
TEST(WebPReader, ShortenedBitstreamFailsOnlyWhenDecoded) {
    for (const WebPRecipe& recipe : {kLossy, kLossless, kAlpha}) {
        WebPTree tree(MakeWebP(recipe));
        // The alpha file also holds VP8X and ALPH chunks, so the picture is looked up by name and
        // not taken as the first chunk.
        RiffChunk& picture = tree.Find(recipe.kind == WebPKind::kLossless ? "VP8L" : "VP8 ");
        picture.payload.resize(picture.payload.size() / 2);
        const Bytes file = tree.Build();
        EXPECT_EQ(ReadWith<TWebPImage>(file, {.maxPixels = kPixels}).FailureDetail(), std::nullopt);
        const ReadOutcome strict =
            ReadWith<TWebPImage>(file, {.maxPixels = kPixels, .strict = true});
        ASSERT_TRUE(strict.FailureDetail().has_value());
        // Which status libwebp gives depends on where the data breaks off, so only the start of
        // the message is fixed.
        EXPECT_THAT(*strict.FailureDetail(),
                    StartsWith("WebP: libwebp cannot decode the picture (VP8_STATUS_"));
    }
}

TEST(WebPReader, StrictDecodesEveryFrameAndCountsTheWholeOnes) {
    WebPTree tree(MakeWebP(kAnimation));
    RiffChunk& second = tree.Find("VP8L", 1);
    second.payload.resize(second.payload.size() / 2);
    const Bytes file = tree.Build();
    EXPECT_EQ(ReadWith<TWebPImage>(file, {.maxPixels = kPixels}).FailureDetail(), std::nullopt);
    const ReadOutcome strict = ReadWith<TWebPImage>(file, {.maxPixels = kPixels, .strict = true});
    EXPECT_EQ(strict.FailureDetail(),
              "WebP: libwebp cannot decode frame 2 of 3 (VP8_STATUS_BITSTREAM_ERROR)");
    // One intact frame of three, although the third was left whole: the count covers the frames
    // ahead of the one that failed.
    EXPECT_EQ(strict.intact, (IntactPart{1, 3, IntactPart::Unit::kFrames}));
}

TEST(WebPReader, PixelCapIsCheckedBeforeAnyDecode) {
    const Bytes still = MakeWebP(kLossless);
    // The limit itself is still allowed: 3072 pixels pass with a limit of 3072 and fail with 3071.
    EXPECT_EQ(ReadWith<TWebPImage>(still, {.maxPixels = 64 * 48, .strict = true}).FailureDetail(),
              std::nullopt);
    const ReadOutcome over = ReadWith<TWebPImage>(still, {.maxPixels = 64 * 48 - 1});
    EXPECT_EQ(over.error, "WebP image exceeds the pixel limit");
    EXPECT_EQ(over.FailureDetail(), "64 x 48 = 3072 pixels, more than the pixel limit of 3071");
    // A header declaring 16383 x 16384 over a few bytes fails by the cap, not by decoding.
    Bytes huge = still;
    // Bytes 21 to 24 hold width less one and height less one, 14 bits each, from the lowest bit
    // up. They become 0x0FFFFFFE: the low 14 bits are 16382, the next 14 are 16383, so the picture
    // claims 16383 x 16384.
    huge[21] = 0xFE;
    huge[22] = 0xFF;
    huge[23] = 0xFF;
    // The upper four bits hold the alpha flag and the version; they are kept so that the size is
    // the only change.
    huge[24] = (huge[24] & 0xF0) | 0x0F;
    EXPECT_EQ(ReadWith<TWebPImage>(huge, {.maxPixels = 1000000, .strict = true}).FailureDetail(),
              "16383 x 16384 = 268419072 pixels, more than the pixel limit of 1000000");
    // The canvas of an animation counts; strict decoding also bounds its frames, each of which
    // touches the whole canvas: 20 frames of 8 x 8 are more than the pixel limit of 1279.
    const Bytes animation = MakeWebP({8, 8, WebPKind::kLossless, 20});
    EXPECT_EQ(ReadWith<TWebPImage>(animation, {.maxPixels = 63}).FailureDetail(),
              "8 x 8 = 64 pixels, more than the pixel limit of 63");
    // A plain load counts the 64 pixels of the canvas alone, so the 1280 of all the frames do not
    // matter until strict is set.
    EXPECT_EQ(ReadWith<TWebPImage>(animation, {.maxPixels = 64}).FailureDetail(), std::nullopt);
    const ReadOutcome frames = ReadWith<TWebPImage>(animation, {.maxPixels = 1279, .strict = true});
    EXPECT_EQ(frames.error, "WebP image exceeds the pixel limit");
    EXPECT_EQ(frames.FailureDetail(),
              "20 frames of 1280 pixels in all, more than the pixel limit of 1279");
    EXPECT_EQ(ReadWith<TWebPImage>(animation, {.maxPixels = 1280, .strict = true}).FailureDetail(),
              std::nullopt);
}

TEST(WebPReader, OtherContentIsNotWebP) {
    // One byte longer than the 12-byte RIFF header, so the refusal is about the content and not
    // about a file too short, as it is for the empty input below.
    const Bytes text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n', 'x'};
    EXPECT_EQ(ReadWith<TWebPImage>(text, {.maxPixels = kPixels}).FailureDetail(),
              "WebP: no RIFF header of a WEBP file");
    EXPECT_EQ(ReadWith<TWebPImage>(testing::MakeTiff({}), {.maxPixels = kPixels}).FailureDetail(),
              "WebP: no RIFF header of a WEBP file");
    EXPECT_EQ(ReadWith<TWebPImage>({}, {.maxPixels = kPixels}).FailureDetail(),
              "WebP: the file ends after 0 bytes, within the RIFF header");
    EXPECT_TRUE(SniffWebP(MakeWebP(kLossy)));
    EXPECT_FALSE(SniffWebP(text));
}

// In the content mode a file's content chooses the reader, whatever its name; strict reaches
// the reader from the scan's settings.
TEST(WebPReader, ContentChoosesTheReaderInTheScan) {
    FileTestSettings settings;
    // All formats are switched on here; the default settings at the end of the test refuse .webp
    // by its extension.
    settings.formats.enabled = *ParseFormatList("all");
    const Bytes still = MakeWebP(kLossless);
    EXPECT_TRUE(TestFileContent("photo.webp", still, settings).good);
    EXPECT_TRUE(TestFileContent("photo.tif", still, settings).good);
    // WebP content named as a JPEG gets no completeness test.
    EXPECT_TRUE(TestFileContent("photo.jpg", still, settings).good);
    // The cut file goes in under a JPEG name, and the WebP wording of the detail shows which
    // reader took it.
    const Bytes cut = testing::Cut(still, still.size() / 2);
    const FileVerdict cutVerdict = TestFileContent("photo.jpg", cut, settings);
    EXPECT_EQ(cutVerdict.error, "WebP image is not valid");
    EXPECT_THAT(cutVerdict.detail, StartsWith("WebP: the file ends after "));
    ASSERT_TRUE(cutVerdict.intact.has_value());
    EXPECT_EQ(cutVerdict.intact->total, 48u);
    // Text named .webp goes to the WebP reader, which refuses it.
    const Bytes text = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'};
    const FileVerdict textVerdict = TestFileContent("photo.webp", text, settings);
    EXPECT_EQ(textVerdict.error, "WebP image is not valid");
    EXPECT_EQ(textVerdict.detail, "WebP: no RIFF header of a WEBP file");
    // Only --strict decodes: a bitstream cut short inside a sound container.
    WebPTree tree(still);
    tree.Find("VP8L").payload.resize(tree.Find("VP8L").payload.size() / 2);
    const Bytes shortened = tree.Build();
    EXPECT_TRUE(TestFileContent("photo.webp", shortened, settings).good);
    // The same bytes were good a line earlier, so the strict setting alone makes the difference.
    settings.strict = true;
    EXPECT_EQ(TestFileContent("photo.webp", shortened, settings).error, "WebP image is not valid");
    // And by default, nothing changes: .webp is no extension of the built-in formats.
    EXPECT_EQ(TestFileContent("photo.webp", still, {}).error,
              "Unknown picture file extension (.WEBP)");
}

}  // namespace
}  // namespace velbrin
