// The partial decode of the completeness test, and the lean pass before it, must give the full
// decode's verdict and error on every file: a generated table of small pictures in every layout
// the partial decode takes, intact and damaged, is judged three ways.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "jpeg/internal/jpeg_wall.h"
#include "jpeg/jpeg_complete.h"
#include "jpeg/jpeg_reader.h"
#include "support/jpeg_builder.h"

namespace velbrin {
namespace {

using testing::EncodeJpeg;
using testing::FindMarker;
using testing::JpegRecipe;
using testing::MakeScanScript;
using testing::MixBits;
using testing::Rgb;
using testing::ScanScript;
using Color = JpegRecipe::Color;

// What a decode said about one file.
struct Outcome {
    bool threw = false;
    bool verdict = false;
    std::string error;
    std::string detail;  // the error's detail, or what decided a false verdict
    JpegWarnings warnings;
    JpegDecodeRoute route = JpegDecodeRoute::kFull;

    bool SameAs(const Outcome& o) const {
        return threw == o.threw && verdict == o.verdict && error == o.error && detail == o.detail &&
               (warnings.prematureEnd > 0) == (o.warnings.prematureEnd > 0) &&
               (warnings.corruptData > 0) == (o.warnings.corruptData > 0) &&
               warnings.firstDamageCode == o.warnings.firstDamageCode &&
               std::string(warnings.firstDamageText.text) == o.warnings.firstDamageText.text;
    }
    std::string Describe() const {
        std::ostringstream out;
        if (threw) {
            out << "error \"" << error << "\"";
        } else {
            out << (verdict ? "complete" : "incomplete");
        }
        if (!detail.empty()) out << " (" << detail << ")";
        out << ", warnings " << warnings.prematureEnd << "/" << warnings.corruptData << " first "
            << warnings.firstDamageCode;
        return out.str();
    }
};

Outcome Judge(const std::vector<uint8_t>& bytes, int width, int height, DecodePath path,
              long maxMemory = 1L << 30) {
    DecodeLimits limits;
    limits.path = path;
    limits.maxMemoryToUse = maxMemory;
    Outcome o;
    try {
        o.verdict =
            JpegBytesLookComplete(bytes, width, height, limits, &o.warnings, &o.route, &o.detail);
    } catch (const EJPEG& e) {
        o.threw = true;
        o.error = e.what();
        o.detail = e.Detail();
    }
    return o;
}

enum class Content { kNoise, kBlueBottom, kMidGrayBottom, kNearMidGray, kSmooth };
constexpr int kContentKinds = 5;
const char* const kContentNames[] = {"noise", "blue-bottom", "mid-gray-bottom", "near-mid-gray",
                                     "smooth"};

uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Pictures whose bottom rows decide in every way the inspection can: at once (noise, smooth),
// on a later sample or never (pure blue with one dark pixel on or off a sampled position),
// by the gray check (a flat mid-gray bottom) or, for grayscale, through the dithering.
std::function<Rgb(int, int)> PixelsFor(Content content, uint32_t seed, int width, int height) {
    switch (content) {
        case Content::kNoise:
            return [seed](int x, int y) {
                const uint32_t h =
                    MixBits(seed, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
                return Rgb{static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8),
                           static_cast<uint8_t>(h >> 16)};
            };
        case Content::kBlueBottom: {
            // One dark pixel at a bottom-up position 4 * j pixels from the bottom-left one:
            // on the sampled pixels when j is within the samples, else beside them.
            const uint32_t j = MixBits(seed, 1) % (static_cast<uint32_t>(height) / 32 + 3);
            const uint32_t index = 4 * j + (MixBits(seed, 2) % 4 == 0 ? 1 : 0);
            const int darkX = static_cast<int>(index % static_cast<uint32_t>(width));
            const int darkY = height - 1 - static_cast<int>(index / static_cast<uint32_t>(width));
            return [darkX, darkY](int x, int y) {
                return x == darkX && y == darkY ? Rgb{0, 0, 0} : Rgb{0, 0, 255};
            };
        }
        case Content::kMidGrayBottom:
            return [seed, height](int x, int y) {
                if (y >= height / 2) return Rgb{128, 128, 128};
                const uint32_t h =
                    MixBits(seed, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
                return Rgb{static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8),
                           static_cast<uint8_t>(h >> 16)};
            };
        case Content::kNearMidGray:
            return [seed](int x, int y) {
                const uint32_t h =
                    MixBits(seed, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
                const uint8_t g = Clamp(128 + static_cast<int>(h % 7) - 3);
                return Rgb{g, g, g};
            };
        case Content::kSmooth:
            return [seed, width, height](int x, int y) {
                const int n =
                    static_cast<int>(
                        MixBits(seed, static_cast<uint32_t>(x), static_cast<uint32_t>(y)) % 9) -
                    4;
                return Rgb{Clamp(255 * x / width + n), Clamp(255 * y / height + n),
                           Clamp(static_cast<int>(seed % 256) + n)};
            };
    }
    return {};
}

// Damaged copies: cut at several points, bits flipped, a tail of zeros, a bad marker where the
// end-of-image marker was, a cut inside the headers.
constexpr int kDamageKinds = 9;
const char* const kDamageNames[] = {"cut at 1/4",     "cut at 1/2",   "no end marker",
                                    "cut after SOS",  "bits flipped", "tail of zeros",
                                    "cut in headers", "cut at 3/4",   "bad trailing marker"};

std::vector<uint8_t> Damage(const std::vector<uint8_t>& jpeg, int kind, uint32_t seed) {
    const size_t sos = FindMarker(jpeg, 0xDA);
    const size_t dataStart = sos + 2 + (static_cast<size_t>(jpeg[sos + 2]) << 8 | jpeg[sos + 3]);
    const size_t dataLen = jpeg.size() - dataStart;
    auto cutAt = [&](size_t n) { return std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + n); };
    std::vector<uint8_t> out = jpeg;
    switch (kind) {
        case 0:
            return cutAt(dataStart + dataLen / 4);
        case 1:
            return cutAt(dataStart + dataLen / 2);
        case 2:
            return cutAt(jpeg.size() - 2);
        case 3:
            return cutAt(dataStart);
        case 4:
            for (uint32_t k = 0; k < 3; ++k) {
                out[dataStart + MixBits(seed, k) % std::max<size_t>(dataLen - 2, 1)] ^=
                    static_cast<uint8_t>(1u << (MixBits(seed, k, 1) % 8));
            }
            return out;
        case 5:
            std::fill(out.begin() + static_cast<std::ptrdiff_t>(dataStart + dataLen * 2 / 3),
                      out.end(), 0);
            return out;
        case 6:
            return cutAt(sos - MixBits(seed, 3) % 24);
        case 7:
            return cutAt(dataStart + dataLen * 3 / 4);
        case 8:
            // A scan header too short to be one, where the end-of-image marker was.
            out.resize(out.size() - 2);
            out.insert(out.end(), {0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xD9});
            return out;
    }
    return out;
}

struct Family {
    const char* name;
    JpegRecipe::Color color;
    int hSamp, vSamp;
    bool progressive, arithmetic;
    int restartRows;
    bool separateScans;
    bool partialFits;                          // whether the partial decode takes this layout
    bool adobeMarker = true;                   // four components: with libjpeg's Adobe marker
    ScanScript script = ScanScript::kDefault;  // progressive: the scans

    // Whether a lean pass takes this layout's intact pictures: one sequential Huffman scan, or
    // Huffman-coded progressive scans that leave every coefficient complete.
    bool LeanFits() const {
        if (!partialFits || arithmetic) return false;
        return progressive ? script != ScanScript::kIncomplete : !separateScans;
    }
};

std::ostream& operator<<(std::ostream& out, const Family& f) { return out << f.name; }

class JpegFastPathTest : public ::testing::TestWithParam<Family> {};

// Sizes: widths 1 to 40 and two wider ones where a crop leaves most columns out; heights
// around one and two iMCU rows, at the sample-count steps 33/34, and around 8 x W where the
// samples start to run into the rows above.
std::vector<std::pair<int, int>> SizesFor(const Family& f, uint32_t familySeed) {
    const bool lumaSampled =
        f.color == JpegRecipe::Color::YCbCr || f.color == JpegRecipe::Color::Ycck;
    const int imcu = lumaSampled ? 8 * f.vSamp : 8;
    const int widths[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 23, 31, 32, 33, 40, 64, 100};
    std::vector<std::pair<int, int>> sizes;
    for (int w : widths) {
        std::vector<int> heights = {1, 2, imcu - 1, imcu, imcu + 1, 2 * imcu + 1, 33, 34};
        if (w <= 40) {
            heights.insert(heights.end(), {8 * w - 1, 8 * w, 8 * w + 1, 8 * w + imcu + 3});
        }
        for (size_t i = 0; i < heights.size(); ++i) {
            if ((i + static_cast<size_t>(w) + familySeed) % 3 != 0 || heights[i] < 1) continue;
            sizes.emplace_back(w, heights[i]);
        }
    }
    return sizes;
}

TEST_P(JpegFastPathTest, PartialDecodeGivesTheFullDecodesVerdictAndError) {
    if (!jpegwall::PartialDecodeAvailable()) GTEST_SKIP() << "libjpeg cannot crop and skip";
    const Family& f = GetParam();
    uint32_t familySeed = 2166136261u;  // FNV-1a of the name: the same table on every machine
    for (const char* c = f.name; *c != '\0'; ++c)
        familySeed = (familySeed ^ static_cast<uint8_t>(*c)) * 16777619u;
    int files = 0, partialVerdicts = 0, partialThenFull = 0, mismatches = 0;
    int intactFiles = 0, leanIntact = 0, leanDamaged = 0;
    int picture = 0;
    for (const auto& [width, height] : SizesFor(f, familySeed % 3)) {
        ++picture;
        const uint32_t seed = MixBits(familySeed, static_cast<uint32_t>(picture));
        const auto content = static_cast<Content>(seed % kContentKinds);
        JpegRecipe recipe;
        recipe.width = width;
        recipe.height = height;
        recipe.color = f.color;
        recipe.hSamp = f.hSamp;
        recipe.vSamp = f.vSamp;
        recipe.progressive = f.progressive;
        recipe.arithmetic = f.arithmetic;
        recipe.restartRows = f.restartRows;
        recipe.separateScans = f.separateScans;
        recipe.scans =
            MakeScanScript(f.script, f.color == Color::Grayscale                        ? 1
                                     : f.color == Color::Cmyk || f.color == Color::Ycck ? 4
                                                                                        : 3);
        recipe.quality = 75 + static_cast<int>(seed % 4) * 7;
        recipe.adobeMarker = f.adobeMarker;
        // Four components: a mid-gray bottom codes CMYK at 128 in every component, libjpeg's
        // fill for missing data, which the gray check of such pictures looks for.
        const bool fourComponents = f.color == Color::Cmyk || f.color == Color::Ycck;
        recipe.k = !fourComponents                      ? 0
                   : content == Content::kMidGrayBottom ? 128
                   : seed % 2 == 0                      ? 30
                                                        : 0;
        recipe.pixel = PixelsFor(content, seed, width, height);
        const std::vector<uint8_t> intact = EncodeJpeg(recipe);
        if (picture == 1) {
            TJPEGImage header;
            header.LoadFromBytes(intact);
            ASSERT_EQ(header.ProgressiveEncoding(), f.progressive || f.separateScans)
                << "the family's pictures are not laid out as named";
        }

        std::vector<std::pair<std::string, std::vector<uint8_t>>> copies;
        copies.emplace_back("intact", intact);
        for (int k = 0; k < 4; ++k) {
            const int kind = (picture * 4 + k) % kDamageKinds;
            copies.emplace_back(kDamageNames[kind], Damage(intact, kind, seed));
        }
        for (const auto& [damage, bytes] : copies) {
            ++files;
            const Outcome full = Judge(bytes, width, height, DecodePath::kReference);
            const Outcome fast = Judge(bytes, width, height, DecodePath::kLibjpeg);
            const Outcome lean = Judge(bytes, width, height, DecodePath::kLean);
            ASSERT_EQ(full.route, JpegDecodeRoute::kFull);
            ASSERT_NE(fast.route, JpegDecodeRoute::kLean);
            if (fast.route == JpegDecodeRoute::kPartial && !fast.threw) ++partialVerdicts;
            if (fast.route == JpegDecodeRoute::kPartialThenFull) ++partialThenFull;
            if (damage == "intact") ++intactFiles;
            if (lean.route == JpegDecodeRoute::kLean)
                ++(damage == "intact" ? leanIntact : leanDamaged);
            if ((!fast.SameAs(full) || !lean.SameAs(full)) && ++mismatches <= 20) {
                ADD_FAILURE() << f.name << " " << width << "x" << height << " "
                              << kContentNames[static_cast<int>(content)] << ", " << damage
                              << ": full decode " << full.Describe() << ", partial decode "
                              << fast.Describe() << ", lean pass " << lean.Describe();
            }
        }
    }
    EXPECT_EQ(mismatches, 0) << "of " << files << " files";
    // The comparison means something only where the partial decode did decide. (Grayscale
    // pictures near mid-gray, and cut ones, go on to the full decode more often.)
    if (f.partialFits) {
        EXPECT_GT(partialVerdicts, files / 3) << "of " << files << " files";
    } else {
        EXPECT_EQ(partialVerdicts, 0);
        EXPECT_GT(partialThenFull, files / 2) << "of " << files << " files";
    }
    // Likewise the lean passes: they decide most intact pictures of the layouts they take
    // (grayscale near mid-gray goes on to the full decode), and the baseline one some damaged
    // ones (flipped bits that still decode, a bad marker after the scan; in a progressive file
    // flipped bits rarely leave every scan ending at its marker), and none of the layouts they
    // leave to libjpeg.
    if (f.LeanFits()) {
        EXPECT_GT(leanIntact, intactFiles / 2) << "of " << intactFiles << " intact files";
        if (!f.progressive) {
            EXPECT_GT(leanDamaged, 0) << "of " << files - intactFiles << " damaged files";
        }
    } else {
        EXPECT_EQ(leanIntact + leanDamaged, 0);
    }
}

// The grayscale partial decode rests on what 236-level Floyd-Steinberg dithering can make of an
// undithered value: mid-gray 128 only from 128 to 130. Checked against the installed libjpeg on
// pictures of grays around 128 (quality 100 keeps them), where 128 and 129 do turn into 128.
TEST(JpegFastPathGrayscaleTest, OnlyUndithered128To130DitherToMidGray) {
    if (!jpegwall::PartialDecodeAvailable()) GTEST_SKIP() << "libjpeg cannot crop and skip";
    int midGrayFrom[256] = {};
    for (uint32_t i = 0; i < 1500; ++i) {
        JpegRecipe recipe;
        recipe.width = 2 + static_cast<int>(MixBits(i, 1) % 20);
        recipe.height = 2 + static_cast<int>(MixBits(i, 2) % 20);
        recipe.color = JpegRecipe::Color::Grayscale;
        recipe.quality = 100;
        recipe.pixel = [i](int x, int y) {
            const uint32_t h = MixBits(i, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
            const auto g = static_cast<uint8_t>(125 + h % 8);
            return Rgb{g, g, g};
        };
        const std::vector<uint8_t> bytes = EncodeJpeg(recipe);
        uint8_t dithered[4] = {}, undithered[4] = {};
        ASSERT_EQ(
            jpegwall::DecodeBottomRows(bytes.data(), bytes.size(), nullptr, dithered, 4, nullptr),
            0);
        jpegwall::PartialOutcome outcome = jpegwall::PartialOutcome::kNotApplicable;
        ASSERT_EQ(jpegwall::DecodeBottomRowsPartial(bytes.data(), bytes.size(), nullptr, undithered,
                                                    4, nullptr, &outcome),
                  0);
        ASSERT_EQ(outcome, jpegwall::PartialOutcome::kUndithered);
        if (dithered[0] == 128) ++midGrayFrom[undithered[0]];
    }
    for (int u = 0; u < 256; ++u) {
        if (u < 128 || u > 130) {
            EXPECT_EQ(midGrayFrom[u], 0) << "undithered " << u;
        }
    }
    EXPECT_GT(midGrayFrom[128], 0);
    EXPECT_GT(midGrayFrom[129], 0);
}

// A memory cap that a progressive picture's coefficient buffer just fits under, or just does
// not: the partial decode fails and succeeds where the full decode does. (The full decode of a
// grayscale picture allocates its quantizer besides.)
TEST(JpegFastPathMemoryTest, MemoryCapFailsBothDecodesAlike) {
    if (!jpegwall::PartialDecodeAvailable()) GTEST_SKIP() << "libjpeg cannot crop and skip";
    for (const Color color : {Color::Grayscale, Color::YCbCr}) {
        JpegRecipe recipe;
        recipe.width = 32;
        recipe.height = 512;
        recipe.color = color;
        recipe.progressive = true;
        recipe.pixel = PixelsFor(Content::kNoise, 7, recipe.width, recipe.height);
        const std::vector<uint8_t> bytes = EncodeJpeg(recipe);
        auto judge = [&](DecodePath path, long cap) {
            return Judge(bytes, recipe.width, recipe.height, path, cap);
        };
        // The smallest cap under which the full decode succeeds.
        long low = 1024, high = 64L << 20;
        ASSERT_TRUE(judge(DecodePath::kReference, low).threw);
        ASSERT_FALSE(judge(DecodePath::kReference, high).threw);
        while (high - low > 1) {
            const long mid = low + (high - low) / 2;
            (judge(DecodePath::kReference, mid).threw ? low : high) = mid;
        }
        for (long cap = high - 4096; cap <= high + 4096; cap += 64) {
            const Outcome full = judge(DecodePath::kReference, cap);
            const Outcome fast = judge(DecodePath::kLean, cap);
            ASSERT_TRUE(fast.SameAs(full)) << "cap " << cap << ": full decode " << full.Describe()
                                           << ", partial decode " << fast.Describe();
        }
        // Far above the cap that the full decode needs, the lean pass decides, and without it
        // the partial decode alone.
        EXPECT_EQ(judge(DecodePath::kLean, high + (8L << 20)).route, JpegDecodeRoute::kLean);
        EXPECT_EQ(judge(DecodePath::kLibjpeg, high + (2L << 20)).route, JpegDecodeRoute::kPartial);
    }
}

const Family kFamilies[] = {
    {"ycc444", Color::YCbCr, 1, 1, false, false, 0, false, true},
    {"ycc422", Color::YCbCr, 2, 1, false, false, 0, false, true},
    {"ycc420", Color::YCbCr, 2, 2, false, false, 0, false, true},
    {"ycc440", Color::YCbCr, 1, 2, false, false, 0, false, true},
    {"ycc411", Color::YCbCr, 4, 1, false, false, 0, false, true},
    {"ycc444_progressive", Color::YCbCr, 1, 1, true, false, 0, false, true},
    {"ycc422_progressive", Color::YCbCr, 2, 1, true, false, 0, false, true},
    {"ycc420_progressive", Color::YCbCr, 2, 2, true, false, 0, false, true},
    {"ycc440_progressive", Color::YCbCr, 1, 2, true, false, 0, false, true},
    {"ycc411_progressive", Color::YCbCr, 4, 1, true, false, 0, false, true},
    {"ycc444_arithmetic", Color::YCbCr, 1, 1, false, true, 0, false, true},
    {"ycc420_arithmetic", Color::YCbCr, 2, 2, false, true, 0, false, true},
    {"ycc440_arithmetic", Color::YCbCr, 1, 2, false, true, 0, false, true},
    {"ycc420_arithmetic_progressive", Color::YCbCr, 2, 2, true, true, 0, false, true},
    {"ycc422_restarts", Color::YCbCr, 2, 1, false, false, 1, false, true},
    {"ycc420_restarts", Color::YCbCr, 2, 2, false, false, 1, false, true},
    {"ycc411_restarts", Color::YCbCr, 4, 1, false, false, 2, false, true},
    {"ycc420_arithmetic_restarts", Color::YCbCr, 2, 2, false, true, 1, false, true},
    {"ycc420_separate_scans", Color::YCbCr, 2, 2, false, false, 0, true, true},
    {"ycc444_separate_scans_restarts", Color::YCbCr, 1, 1, false, false, 1, true, true},
    {"cmyk_separate_scans", Color::Cmyk, 1, 1, false, false, 0, true, true},
    {"rgb", Color::Rgb, 1, 1, false, false, 0, false, true},
    {"grayscale", Color::Grayscale, 1, 1, false, false, 0, false, true},
    {"grayscale_progressive", Color::Grayscale, 1, 1, true, false, 0, false, true},
    {"grayscale_arithmetic", Color::Grayscale, 1, 1, false, true, 0, false, true},
    {"grayscale_restarts", Color::Grayscale, 1, 1, false, false, 1, false, true},
    {"cmyk", Color::Cmyk, 1, 1, false, false, 0, false, true},
    {"cmyk_progressive", Color::Cmyk, 1, 1, true, false, 0, false, true},
    {"cmyk_restarts", Color::Cmyk, 1, 1, false, false, 1, false, true},
    {"cmyk_without_adobe_marker", Color::Cmyk, 1, 1, false, false, 0, false, true, false},
    {"ycck", Color::Ycck, 1, 1, false, false, 0, false, true},
    {"ycck_progressive", Color::Ycck, 1, 1, true, false, 0, false, true},
    {"ycck_restarts", Color::Ycck, 1, 1, false, false, 1, false, true},
    {"ycck_without_adobe_marker", Color::Ycck, 1, 1, false, false, 0, false, true, false},
    // Sampling factors the partial decode leaves to the full one.
    {"ycc_luma3x2", Color::YCbCr, 3, 2, false, false, 0, false, false},
    {"ycc_luma4x2_progressive", Color::YCbCr, 4, 2, true, false, 0, false, false},
    {"ycck_luma2x2", Color::Ycck, 2, 2, false, false, 0, false, false},
    // Progressive scan scripts of other encoders, restart intervals, and one that stops short.
    {"ycc420_progressive_spectral", Color::YCbCr, 2, 2, true, false, 0, false, true, true,
     ScanScript::kSpectralOnly},
    {"ycc422_progressive_per_component", Color::YCbCr, 2, 1, true, false, 0, false, true, true,
     ScanScript::kPerComponent},
    {"ycc444_progressive_deep", Color::YCbCr, 1, 1, true, false, 0, false, true, true,
     ScanScript::kDeepApproximation},
    {"ycc420_progressive_restarts", Color::YCbCr, 2, 2, true, false, 1, false, true},
    {"ycc444_progressive_per_component_restarts", Color::YCbCr, 1, 1, true, false, 2, false, true,
     true, ScanScript::kPerComponent},
    {"ycc440_progressive_deep_restarts", Color::YCbCr, 1, 2, true, false, 1, false, true, true,
     ScanScript::kDeepApproximation},
    {"grayscale_progressive_deep", Color::Grayscale, 1, 1, true, false, 0, false, true, true,
     ScanScript::kDeepApproximation},
    {"grayscale_progressive_restarts", Color::Grayscale, 1, 1, true, false, 1, false, true},
    {"cmyk_progressive_spectral", Color::Cmyk, 1, 1, true, false, 0, false, true, true,
     ScanScript::kSpectralOnly},
    {"cmyk_progressive_restarts", Color::Cmyk, 1, 1, true, false, 1, false, true},
    {"ycck_progressive_per_component", Color::Ycck, 1, 1, true, false, 0, false, true, true,
     ScanScript::kPerComponent},
    {"ycc420_progressive_incomplete", Color::YCbCr, 2, 2, true, false, 0, false, true, true,
     ScanScript::kIncomplete},
};

INSTANTIATE_TEST_SUITE_P(Layouts, JpegFastPathTest, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<Family>& caseInfo) {
                             return std::string(caseInfo.param.name);
                         });

}  // namespace
}  // namespace velbrin
