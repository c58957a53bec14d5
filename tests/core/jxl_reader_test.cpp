// The JPEG XL reader on files libjxl writes in the test, whole and damaged.

#include "formats/jxl_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "formats/decode_budget.h"
#include "formats/format_settings.h"
#include "support/load_outcome.h"
#include "support/modern_builders.h"
#include "support/picture_builders.h"

namespace velbrin {
namespace {

using testing::Bytes;
using testing::Cut;
using testing::JxlRecipe;
using testing::ReadOutcome;
using testing::ReadWith;

struct FileCase {
    std::string name;
    JxlRecipe recipe;
};
// GoogleTest finds this through the argument's namespace and prints the case name instead of the
// raw bytes of the struct.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class JxlReaderTest : public ::testing::TestWithParam<FileCase> {
protected:
    // Encodes on first use and keeps the result, so the calls within one test see the same bytes.
    // The reference stays valid as long as the fixture lives.
    const Bytes& File() {
        if (file_.empty()) file_ = testing::EncodeJxl(GetParam().recipe);
        return file_;
    }
    Bytes file_;
};

TEST_P(JxlReaderTest, IntactFilePasses) {
    const ReadOutcome verdict = ReadWith<TJxlImage>(File());
    EXPECT_TRUE(verdict.loaded) << verdict.detail;
    // Loads once more into a reader held here, because size and peak memory are asked of the
    // object after the load.
    TJxlImage reader({});
    reader.LoadFromBytes(File());
    EXPECT_EQ(reader.Width(), GetParam().recipe.width);
    EXPECT_EQ(reader.Height(), GetParam().recipe.height);
    EXPECT_GT(reader.PeakDecodeBytes(), 0u);
}

// A codestream has no length of its own: only decoding to the end sees a cut, and every cut
// must fail, the last byte's included.
TEST_P(JxlReaderTest, EveryCutFails) {
    const Bytes& file = File();
    std::vector<size_t> lengths;
    // Tries each of the last 24 cuts one by one; the subtraction relies on the file being longer
    // than that.
    for (size_t cut = 1; cut <= 24; ++cut) lengths.push_back(file.size() - cut);
    // Samples the rest in about 40 steps, starting with the empty file. The added 1 keeps the step
    // above zero for files under 40 bytes, and adding 24 on the left avoids unsigned wraparound.
    for (size_t length = 0; length + 24 < file.size(); length += file.size() / 40 + 1) {
        lengths.push_back(length);
    }
    for (const size_t length : lengths) {
        const ReadOutcome verdict = ReadWith<TJxlImage>(Cut(file, length));
        EXPECT_FALSE(verdict.loaded) << "cut to " << length << " of " << file.size();
        EXPECT_EQ(verdict.error, "JPEG XL image is not valid") << "cut to " << length;
    }
}

TEST_P(JxlReaderTest, CutSaysWhereTheFileEnds) {
    const int frames = GetParam().recipe.frames;
    for (const size_t cut : {size_t{1}, size_t{16}}) {
        // Frames count from 1 and the cut falls in the last one, so the three-frame animation must
        // name frame 3.
        EXPECT_EQ(ReadWith<TJxlImage>(Cut(File(), File().size() - cut)).detail,
                  "JPEG XL: the file ends before frame " + std::to_string(frames) + " is complete");
    }
    // Cut after the signature (the container's signature box).
    const size_t signature = GetParam().recipe.container ? 12 : 2;
    // The signature is complete here, 12 bytes for the container and FF 0A for a bare codestream,
    // so the failure must come from the header and not from the signature check.
    EXPECT_EQ(ReadWith<TJxlImage>(Cut(File(), signature)).detail,
              "JPEG XL: the file ends inside the header");
}

TEST_P(JxlReaderTest, JunkAfterTheEndPasses) {
    // Text, zeros, something shaped like another codestream box, and a long run of FF: none of it
    // may be taken for a continuation of the image.
    const std::vector<Bytes> junk = {{'g', 'a', 'r', 'b', 'a', 'g', 'e', '\n'},
                                     Bytes(16, 0),
                                     {0, 0, 0, 0x10, 'j', 'x', 'l', 'c', 0xFF, 0x0A, 1, 2},
                                     Bytes(4096, 0xFF)};
    for (const Bytes& tail : junk) {
        Bytes file = File();
        file.insert(file.end(), tail.begin(), tail.end());
        const ReadOutcome verdict = ReadWith<TJxlImage>(file);
        EXPECT_TRUE(verdict.loaded) << tail.size() << " bytes: " << verdict.detail;
    }
}

TEST_P(JxlReaderTest, PixelCapFailsBeforeAnyDecode) {
    FormatSettings settings;
    const JxlRecipe& recipe = GetParam().recipe;
    // One pixel below the image's area, so 96 by 64 gives a limit of 6143 against 6144 pixels.
    settings.maxPixels = static_cast<uint64_t>(recipe.width) * recipe.height - 1;
    const ReadOutcome verdict = ReadWith<TJxlImage>(File(), settings);
    EXPECT_EQ(verdict.error, "JPEG XL image exceeds the pixel limit");
    EXPECT_THAT(verdict.detail, ::testing::HasSubstr("more than the pixel limit of"));
}

// The recipe values start with width, height, container, lossless and frame count. 300 by 280
// exceeds the format's 256 by 256 group, so that image spans several groups.
INSTANTIATE_TEST_SUITE_P(Files, JxlReaderTest,
                         ::testing::Values(FileCase{"Codestream", {96, 64, false, false, 1, 3}},
                                           FileCase{"Container", {96, 64, true, false, 1, 3}},
                                           FileCase{"Lossless", {80, 40, false, true, 1, 3}},
                                           FileCase{"LargerThanOneGroup",
                                                    {300, 280, false, false, 1, 3}},
                                           FileCase{"Animation", {64, 48, true, false, 3, 3}}));

TEST(JxlReaderDamageTest, FlippedBytesInACodestreamFail) {
    // Lossless (modular) data are entropy-coded with checks of their own: damage in the middle
    // is seen by the decode.
    Bytes file = testing::EncodeJxl({96, 64, false, true, 1, 3});
    // XOR with a nonzero value changes each of the eight bytes for certain.
    for (size_t i = file.size() / 2; i < file.size() / 2 + 8; ++i) file[i] ^= 0x5A;
    EXPECT_FALSE(ReadWith<TJxlImage>(file).loaded);
}

TEST(JxlReaderDamageTest, NotAJxlFileFails) {
    const ReadOutcome png = ReadWith<TJxlImage>({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
    EXPECT_EQ(png.error, "JPEG XL image is not valid");
    EXPECT_EQ(png.detail, "JPEG XL: the file does not begin with a JPEG XL signature");
    // FF 0A opens a bare codestream, while FF D8 opens a JPEG; the first byte is shared, so the
    // second must decide.
    EXPECT_TRUE(LooksLikeJxl(Bytes{0xFF, 0x0A}));
    EXPECT_FALSE(LooksLikeJxl(Bytes{0xFF, 0xD8}));
}

TEST(JxlReaderBudgetTest, DecodeHoldsItsShareOfTheBudgetAndNoMore) {
    const Bytes file = testing::EncodeJxl({96, 64, false, false, 1, 3});
    FormatSettings settings;
    // One byte less than the decode of 6144 pixels reserves, so the reservation must be refused.
    settings.budget = std::make_shared<DecodeBudget>(JxlDecodeBytes(96 * 64) - 1);
    const ReadOutcome refused = ReadWith<TJxlImage>(file, settings);
    EXPECT_FALSE(refused.loaded);
    EXPECT_EQ(refused.error, "JPEG XL image exceeds the memory limit");
    EXPECT_THAT(refused.detail, ::testing::HasSubstr("more than the memory limit of"));
    // The exact amount is enough, which makes the limit inclusive.
    settings.budget = std::make_shared<DecodeBudget>(JxlDecodeBytes(96 * 64));
    EXPECT_TRUE(ReadWith<TJxlImage>(file, settings).loaded);
    // The test keeps its own pointer to the budget, so the peak can be read after the load; it
    // equals the estimate, neither more nor less.
    EXPECT_EQ(settings.budget->PeakInUse(), JxlDecodeBytes(96 * 64));
    // Nothing stays reserved once the read is over, so a budget shared by several loads gets its
    // full amount back.
    EXPECT_EQ(settings.budget->InUse(), 0u);
}

}  // namespace
}  // namespace velbrin
