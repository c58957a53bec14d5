#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>

#include "base/errors.h"

extern "C" {
// jpeglib.h first: it brings jconfig.h, which jerror.h depends on.
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
}
#include "base/text.h"
#include "check/picture_holder.h"
#include "jpeg/internal/jpeg_wall.h"
#include "jpeg/jpeg_complete.h"
#include "support/jpeg_builder.h"
#include "support/picture_builders.h"

namespace velbrin {
namespace {

using testing::JpegRecipe;
using testing::Rgb;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

struct Bgr {
    uint8_t b, g, r;
};

// A render of width x height pixels, bottom row first, 4 bytes a pixel; `at` overrides the fill
// for (x, row counted from the bottom). `coded` is the bottom-left pixel of a four-component
// picture as decoded; `why` what a false verdict says.
struct RenderCase {
    const char* name;
    int width, height;
    Bgr fill;
    std::map<std::pair<int, int>, Bgr> at;
    bool complete;
    std::string why;
    CodedPixel coded = {};
};

std::vector<uint8_t> PlannedBytes(const RenderCase& c) {
    std::vector<uint8_t> render(4u * c.width * c.height);
    for (int row = 0; row < c.height; ++row) {
        for (int x = 0; x < c.width; ++x) {
            auto it = c.at.find({x, row});
            const Bgr p = it == c.at.end() ? c.fill : it->second;
            uint8_t* px = &render[4u * (static_cast<size_t>(row) * c.width + x)];
            px[0] = p.b, px[1] = p.g, px[2] = p.r, px[3] = 0;
        }
    }
    // Only the planned bytes are handed over, so reading past the plan is caught by the
    // sanitizer build.
    const SamplePlan plan = PlanBottomRowSamples(c.width, c.height);
    EXPECT_LE(plan.bytesNeeded, plan.rowsFromBottom * 4u * c.width);
    return {render.begin(), render.begin() + static_cast<long>(plan.bytesNeeded)};
}

constexpr Bgr kBlue{255, 0, 0}, kBlack{0, 0, 0}, kWhite{255, 255, 255}, kGray{128, 128, 128};

class InspectionTest : public ::testing::TestWithParam<RenderCase> {};

TEST_P(InspectionTest, GrayCheckAndSampling) {
    const RenderCase& c = GetParam();
    const auto bytes = PlannedBytes(c);
    std::string why = "untouched";
    EXPECT_EQ(InspectBottomRows(bytes, c.width, c.height, c.coded, &why), c.complete);
    EXPECT_EQ(why, c.complete ? "untouched" : c.why);
    if (c.coded.components == 0) {
        EXPECT_EQ(InspectBottomRows(bytes, c.height), c.complete);
    }
}

const std::string kMidGrayWhy = "bottom-left pixel is mid-gray (the picture is cut off)";
const std::string kFillWhy =
    "bottom-left pixel has all four components at 128 (the picture is cut off)";
const std::string kOnePixelHighWhy = "picture is one pixel high, so no bottom row sample is taken";
const std::string kBlueSamplesWhy =
    "bottom row samples at x=0 to x=8 (every fourth pixel) are all bright blue, none dark or white";
const std::string kTallNarrowWhy =
    "samples at every fourth pixel from the bottom-left one up to x=0, 6 rows above the bottom "
    "row, are all bright blue, none dark or white";
constexpr CodedPixel kCodedFill{4, {128, 128, 128, 128}};

INSTANTIATE_TEST_SUITE_P(
    Renders, InspectionTest,
    ::testing::Values(
        RenderCase{"OnePixelHighIsNeverSampled", 4, 1, kBlack, {}, false, kOnePixelHighWhy},
        RenderCase{"MidGrayBottomLeft", 40, 40, kWhite, {{{0, 0}, kGray}}, false, kMidGrayWhy},
        RenderCase{"MidGrayOnePixelHigh", 4, 1, kGray, {}, false, kMidGrayWhy},
        RenderCase{"AlmostMidGray", 40, 40, kWhite, {{{0, 0}, {128, 128, 129}}}, true, ""},
        RenderCase{"WhiteRowAtHeightTwo", 3, 2, kWhite, {}, true, ""},
        RenderCase{"BlackRow", 3, 2, kBlack, {}, true, ""},
        RenderCase{"BrightEverything", 8, 8, {225, 225, 225}, {}, true, ""},
        RenderCase{"BlueRow", 10, 80, kBlue, {}, false, kBlueSamplesWhy},
        RenderCase{"BrightBlueDarkRed", 10, 80, {230, 240, 100}, {}, false, kBlueSamplesWhy},
        RenderCase{"PixelFourUnsampledAt33",
                   5,
                   33,
                   {250, 3, 4},
                   {{{4, 0}, kBlack}},
                   false,
                   "bottom row sample at x=0 is bright blue, not dark or white (blue 250, green "
                   "3, red 4)"},
        RenderCase{"PixelFourSampledAt34", 5, 34, kBlue, {{{4, 0}, kBlack}}, true, ""},
        // Two wide and a hundred high: the samples are the first pixels of rows 0, 2, 4, 6.
        RenderCase{"TallNarrowRowSix", 2, 100, kBlue, {{{0, 6}, kBlack}}, true, ""},
        RenderCase{"TallNarrowRowSeven",
                   2,
                   100,
                   kBlue,
                   {{{0, 7}, kBlack}, {{1, 6}, kBlack}},
                   false,
                   kTallNarrowWhy},
        RenderCase{"TallNarrowRowOne", 2, 100, kBlue, {{{0, 1}, kBlack}}, false, kTallNarrowWhy},
        // Four components: the coded fill decides, the render's mid-gray does not.
        RenderCase{"FourComponentFill", 40, 40, kWhite, {}, false, kFillWhy, kCodedFill},
        RenderCase{"FourComponentFillOnePixelHigh", 4, 1, kBlack, {}, false, kFillWhy, kCodedFill},
        RenderCase{
            "FourComponentRenderMidGray", 40, 40, kGray, {}, true, "", {4, {255, 255, 255, 128}}},
        RenderCase{
            "FourComponentAlmostFill", 40, 40, kGray, {}, true, "", {4, {128, 128, 128, 127}}},
        RenderCase{"FourComponentBlueRow",
                   10,
                   80,
                   kBlue,
                   {},
                   false,
                   kBlueSamplesWhy,
                   {4, {0, 255, 255, 0}}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(SamplePlanTest, CountsSamplesFromTheHeight) {
    // H = 480 gives 15 samples, pixels 0 to 56 of a wide picture.
    EXPECT_EQ(PlanBottomRowSamples(640, 480).bytesNeeded, 56u * 4 + 3);
    EXPECT_EQ(PlanBottomRowSamples(640, 480).rowsFromBottom, 1u);
    EXPECT_EQ(PlanBottomRowSamples(2, 100).rowsFromBottom, 7u);
    EXPECT_EQ(PlanBottomRowSamples(1, 1).bytesNeeded, 4u);
}

// Decoded pictures, end to end through libjpeg.
struct DecodeCase {
    const char* name;
    JpegRecipe recipe;
    bool complete;
};

JpegRecipe Exact(JpegRecipe s) {
    s.quality = 100;
    s.hSamp = s.vSamp = 1;
    return s;
}

std::function<Rgb(int, int)> Solid(Rgb c) {
    return [c](int, int) { return c; };
}

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, VerdictOfTheDecodedPicture) {
    const DecodeCase& c = GetParam();
    const auto bytes = testing::EncodeJpeg(c.recipe);
    EXPECT_EQ(JpegBytesLookComplete(bytes, c.recipe.width, c.recipe.height), c.complete);
}

const Rgb kRgbBlue{0, 0, 255};

INSTANTIATE_TEST_SUITE_P(
    Pictures, DecodeTest,
    ::testing::Values(
        DecodeCase{"White", {.width = 16, .height = 16, .pixel = Solid({255, 255, 255})}, true},
        DecodeCase{"Black", {.width = 16, .height = 16, .pixel = Solid({0, 0, 0})}, true},
        DecodeCase{"MidGray", {.width = 16, .height = 16, .pixel = Solid({128, 128, 128})}, false},
        DecodeCase{"OnePixelHigh", {.width = 16, .height = 1, .pixel = Solid({0, 0, 0})}, false},
        DecodeCase{"BlueBottom", Exact({.width = 16, .height = 16, .pixel = Solid(kRgbBlue)}),
                   false},
        DecodeCase{"BlackPixelFourAt33",
                   Exact({.width = 16,
                          .height = 33,
                          .pixel =
                              [](int x, int) {
                                  return x == 4 ? Rgb{0, 0, 0} : kRgbBlue;
                              }}),
                   false},
        DecodeCase{"BlackPixelFourAt34",
                   Exact({.width = 16,
                          .height = 34,
                          .pixel =
                              [](int x, int) {
                                  return x == 4 ? Rgb{0, 0, 0} : kRgbBlue;
                              }}),
                   true},
        DecodeCase{"TallNarrowBlackSixRowsUp",
                   Exact({.width = 2,
                          .height = 100,
                          .pixel =
                              [](int x, int y) {
                                  return x == 0 && y == 93 ? Rgb{0, 0, 0} : kRgbBlue;
                              }}),
                   true},
        DecodeCase{"GrayscaleWhite",
                   {.width = 8,
                    .height = 8,
                    .color = JpegRecipe::Color::Grayscale,
                    .pixel = Solid({255, 0, 0})},
                   true},
        // 128 is one of the 236 gray levels, so a uniform 128 stays exactly mid-gray.
        DecodeCase{"GrayscaleMidGray",
                   {.width = 8,
                    .height = 8,
                    .color = JpegRecipe::Color::Grayscale,
                    .pixel = Solid({128, 0, 0})},
                   false},
        // Pictures coded as RGB put blue first like every other.
        DecodeCase{"RgbCodedBlue",
                   Exact({.width = 16,
                          .height = 16,
                          .color = JpegRecipe::Color::Rgb,
                          .pixel = Solid(kRgbBlue)}),
                   false},
        DecodeCase{"RgbCodedRed",
                   Exact({.width = 16,
                          .height = 16,
                          .color = JpegRecipe::Color::Rgb,
                          .pixel = Solid({255, 0, 0})}),
                   true},
        // Four-component pictures are rendered from Adobe-style inverted CMYK: no yellow ink
        // and no black ink leaves blue.
        DecodeCase{"CmykBlue",
                   Exact({.width = 16,
                          .height = 16,
                          .color = JpegRecipe::Color::Cmyk,
                          .pixel = Solid({0, 0, 255}),
                          .k = 255}),
                   false},
        // Rendered mid-gray, but coded as no fill: the gray check of four components reads the
        // coded ones.
        DecodeCase{"CmykRenderedMidGray",
                   Exact({.width = 16,
                          .height = 16,
                          .color = JpegRecipe::Color::Cmyk,
                          .pixel = Solid({255, 255, 255}),
                          .k = 128}),
                   true},
        DecodeCase{"CmykCodedAt128",
                   Exact({.width = 16,
                          .height = 16,
                          .color = JpegRecipe::Color::Cmyk,
                          .pixel = Solid({128, 128, 128}),
                          .k = 128}),
                   false},
        // YCCK codes C, M and Y at 127 as Y, Cb and Cr at 128.
        DecodeCase{"YcckCodedAt128",
                   Exact({.width = 16,
                          .height = 16,
                          .color = JpegRecipe::Color::Ycck,
                          .pixel = Solid({127, 127, 127}),
                          .k = 128}),
                   false},
        DecodeCase{"YcckWhite",
                   Exact({.width = 16,
                          .height = 16,
                          .color = JpegRecipe::Color::Ycck,
                          .pixel = Solid({255, 255, 255}),
                          .k = 255}),
                   true},
        DecodeCase{"CmykWhite",
                   Exact({.width = 16,
                          .height = 16,
                          .color = JpegRecipe::Color::Cmyk,
                          .pixel = Solid({255, 255, 255}),
                          .k = 255}),
                   true},
        DecodeCase{"Progressive",
                   {.width = 24, .height = 24, .progressive = true, .pixel = Solid({10, 200, 30})},
                   true},
        DecodeCase{"Arithmetic",
                   {.width = 24, .height = 24, .arithmetic = true, .pixel = Solid({10, 200, 30})},
                   true}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(DecodeTest, CutOffMidScanDecodesGrayBottom) {
    const auto whole =
        testing::EncodeJpeg({.width = 64, .height = 64, .pixel = Solid({250, 250, 250})});
    const size_t scanStart = whole.size() - testing::SplitJpeg(whole).tail.size();
    const std::vector<uint8_t> cut(
        whole.begin(),
        whole.begin() + static_cast<long>(scanStart + (whole.size() - scanStart) / 2));
    JpegWarnings warnings;
    EXPECT_FALSE(JpegBytesLookComplete(cut, 64, 64, {}, &warnings));
    EXPECT_EQ(warnings.prematureEnd, 1);
    EXPECT_TRUE(JpegBytesLookComplete(whole, 64, 64));
}

TEST(DecodeTest, CorruptDataOnlyWarns) {
    auto bytes = testing::EncodeJpeg(
        {.width = 64, .height = 64, .pixel = [](int x, int y) {
             return Rgb{static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 4), 90};
         }});
    testing::JpegParts parts = testing::SplitJpeg(bytes);
    // Flip bits in the entropy-coded data without making or breaking a marker.
    for (size_t i = 10; i < parts.tail.size() / 2; i += 7) {
        if (parts.tail[i] == 0xFF || parts.tail[i - 1] == 0xFF || (parts.tail[i] ^ 0x3C) == 0xFF)
            continue;
        parts.tail[i] ^= 0x3C;
    }
    EXPECT_NO_THROW(JpegBytesLookComplete(testing::JoinJpeg(parts), 64, 64));
}

// The error text is the system's own; libjpeg's message, with this file's values, is the detail.
TEST(DecodeTest, DecodeErrorRaisesJpegErrorWithLibjpegsMessage) {
    // The header reads without quantisation tables; the decode needs them.
    testing::JpegParts parts = testing::SplitJpeg(testing::EncodeJpeg({}));
    std::erase_if(parts.head, [](const testing::JpegSegment& s) { return s.marker == 0xDB; });
    for (const auto path : {DecodePath::kAuto, DecodePath::kLean, DecodePath::kReference}) {
        try {
            JpegBytesLookComplete(testing::JoinJpeg(parts), 16, 16, {.path = path});
            ADD_FAILURE() << "no error";
        } catch (const EJPEG& e) {
            EXPECT_EQ(std::string(e.what()), "JPEG error #" + std::to_string(JERR_NO_QUANT_TABLE));
            EXPECT_EQ(e.Detail(), "Quantization table 0x00 was not defined");
        }
    }
}

// A picture that needs more memory than the cap allows says so, in a unit a person reads.
TEST(DecodeTest, MemoryCapFailureSaysWhatTheCapAllows) {
    const auto bytes = testing::EncodeJpeg(
        {.width = 64, .height = 1024, .progressive = true, .pixel = [](int x, int y) {
             return Rgb{static_cast<uint8_t>(x * 3), static_cast<uint8_t>(y), 7};
         }});
    for (const auto path : {DecodePath::kAuto, DecodePath::kLean, DecodePath::kReference}) {
        try {
            JpegBytesLookComplete(bytes, 64, 1024, {.maxMemoryToUse = 96 << 10, .path = path});
            ADD_FAILURE() << "no error";
        } catch (const EJPEG& e) {
            EXPECT_EQ(std::string(e.what()),
                      "JPEG error #" + std::to_string(JERR_NO_BACKING_STORE));
            EXPECT_EQ(e.Detail(), "needs more than the memory limit of 96 KiB");
        }
    }
    EXPECT_TRUE(JpegBytesLookComplete(bytes, 64, 1024, {.maxMemoryToUse = 0}));
}

// ---- four-component pictures ----------------------------------------------------------------

// A CMYK picture with detail everywhere, so that nothing in it codes libjpeg's fill by chance.
JpegRecipe NoisyFourComponents(JpegRecipe::Color color, bool adobeMarker, int hSamp) {
    return {.width = 48,
            .height = 160,
            .color = color,
            .hSamp = hSamp,
            .vSamp = hSamp,
            .pixel =
                [](int x, int y) {
                    uint32_t v =
                        static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u;
                    v ^= v >> 15;
                    return Rgb{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                               static_cast<uint8_t>(v >> 16)};
                },
            .k = 60,
            .adobeMarker = adobeMarker};
}

struct FourComponentLayout {
    const char* name;
    JpegRecipe::Color color;
    bool adobeMarker;
    int hSamp;  // YCCK: Y and K sampled hSamp x hSamp, as libjpeg's own default has it
};

class FourComponentCutTest : public ::testing::TestWithParam<FourComponentLayout> {};

// A cut-off CMYK or YCCK picture decodes its missing blocks as libjpeg's fill, every component
// at 128, whatever its colour space and marker; an intact one is complete. Both decodes agree.
TEST_P(FourComponentCutTest, CutOffPicturesAreCaughtIntactOnesPass) {
    const FourComponentLayout& layout = GetParam();
    const JpegRecipe recipe = NoisyFourComponents(layout.color, layout.adobeMarker, layout.hSamp);
    const auto intact = testing::EncodeJpeg(recipe);
    ASSERT_EQ(testing::SplitJpeg(intact).IndexOf(0xEE) != std::string::npos, layout.adobeMarker);
    const size_t dataStart = intact.size() - testing::SplitJpeg(intact).tail.size();
    const size_t dataLength = intact.size() - dataStart;
    const size_t mcuRows = static_cast<size_t>(recipe.height / (8 * layout.hSamp));
    struct Cut {
        const char* name;
        size_t length;
        bool complete;
    };
    const Cut cuts[] = {
        {"intact", intact.size(), true},
        {"no end marker", intact.size() - 2, true},
        {"right after the scan header", dataStart, false},
        {"a quarter into the scan", dataStart + dataLength / 4, false},
        {"mid-scan", dataStart + dataLength / 2, false},
        {"three quarters into the scan", dataStart + dataLength * 3 / 4, false},
        // In the last rows, before the bottom MCU row begins.
        {"within the last rows", dataStart + dataLength * (2 * mcuRows - 3) / (2 * mcuRows), false},
        // Halfway through the bottom MCU row its first MCU, with the bottom-left pixel, is
        // whole: like a three-component picture, such a file passes.
        {"after the bottom-left MCU", dataStart + dataLength * (2 * mcuRows - 1) / (2 * mcuRows),
         true},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        const std::vector<uint8_t> bytes(intact.begin(),
                                         intact.begin() + static_cast<std::ptrdiff_t>(cut.length));
        for (const auto path : {DecodePath::kAuto, DecodePath::kLean, DecodePath::kReference}) {
            JpegWarnings warnings;
            std::string why;
            EXPECT_EQ(JpegBytesLookComplete(bytes, recipe.width, recipe.height, {.path = path},
                                            &warnings, nullptr, &why),
                      cut.complete);
            EXPECT_EQ(why, cut.complete ? "" : kFillWhy);
            EXPECT_EQ(warnings.prematureEnd > 0, cut.length < intact.size());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, FourComponentCutTest,
    ::testing::Values(
        FourComponentLayout{"Cmyk", JpegRecipe::Color::Cmyk, true, 1},
        FourComponentLayout{"CmykWithoutAdobeMarker", JpegRecipe::Color::Cmyk, false, 1},
        FourComponentLayout{"Ycck", JpegRecipe::Color::Ycck, true, 1},
        FourComponentLayout{"YcckLumaTwoByTwo", JpegRecipe::Color::Ycck, true, 2},
        FourComponentLayout{"YcckWithoutAdobeMarker", JpegRecipe::Color::Ycck, false, 1}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A progressive CMYK picture cut off in a later scan has every block's first coefficients, so
// its bottom row is no fill: like a three-component one, only libjpeg's warning tells.
TEST(FourComponentTest, CutOffProgressiveCmykPassesWithAPrematureEndWarning) {
    JpegRecipe recipe = NoisyFourComponents(JpegRecipe::Color::Cmyk, true, 1);
    recipe.progressive = true;
    auto bytes = testing::EncodeJpeg(recipe);
    const size_t lastScan = bytes.size() - 40;
    bytes.resize(lastScan);
    JpegWarnings warnings;
    EXPECT_TRUE(JpegBytesLookComplete(bytes, recipe.width, recipe.height, {}, &warnings));
    EXPECT_EQ(warnings.firstDamageCode, JWRN_JPEG_EOF);
    EXPECT_STREQ(warnings.firstDamageText.text, "Premature end of JPEG file");
}

// The render of YCCK goes through the JFIF equations; the same CMYK samples stored as CMYK
// render within rounding of it.
TEST(FourComponentTest, YcckRendersAsTheSameSamplesStoredAsCmyk) {
    JpegRecipe recipe = NoisyFourComponents(JpegRecipe::Color::Cmyk, true, 1);
    recipe.quality = 100;
    recipe.height = 8;
    const auto cmyk = testing::EncodeJpeg(recipe);
    recipe.color = JpegRecipe::Color::Ycck;
    const auto ycck = testing::EncodeJpeg(recipe);
    const size_t bytes = 4u * recipe.width;
    std::vector<uint8_t> fromCmyk(bytes), fromYcck(bytes);
    ASSERT_EQ(jpegwall::DecodeBottomRows(cmyk.data(), cmyk.size(), nullptr, fromCmyk.data(), bytes,
                                         nullptr),
              0);
    ASSERT_EQ(jpegwall::DecodeBottomRows(ycck.data(), ycck.size(), nullptr, fromYcck.data(), bytes,
                                         nullptr),
              0);
    int largest = 0;
    for (size_t i = 0; i < bytes; ++i) {
        largest = std::max(largest, std::abs(fromCmyk[i] - fromYcck[i]));
    }
    EXPECT_LE(largest, 3);
    EXPECT_NE(fromCmyk, std::vector<uint8_t>(bytes, 0));
}

// The test on files: existence, header probe, then load and decode.
class IsJpegCompleteTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    std::string Put(const std::string& name, const std::vector<uint8_t>& bytes) {
        testing::WriteFile(dir / name, bytes);
        return dir / name;
    }
};

// Says why a false verdict was reached.
std::string Why(const TestTarget& target) {
    std::string why;
    EXPECT_FALSE(IsJpegComplete(target, {}, nullptr, nullptr, &why));
    return why;
}

TEST_F(IsJpegCompleteTest, AbsentDirectoryOrUnusualTimeIsFalse) {
    EXPECT_FALSE(IsJpegComplete(dir / "NONE.JPG"));
    EXPECT_EQ(Why(dir / "NONE.JPG"), "no such file");
    ::mkdir((dir / "D.JPG").c_str(), 0755);
    EXPECT_FALSE(IsJpegComplete(dir / "D.JPG"));
    EXPECT_EQ(Why(dir / "D.JPG"), "no such file");
    const auto good = testing::SolidJpeg(8, 8, {255, 255, 255});
    for (const time_t when : {time_t{0}, time_t{4418064000}}) {  // 1970 and 2110
        const std::string path = Put("T.JPG", good);
        const struct timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        EXPECT_FALSE(IsJpegComplete(path)) << when;
        EXPECT_EQ(Why(path),
                  "modification time is outside 1980 to 2107, so the file counts as absent");
    }
}

TEST_F(IsJpegCompleteTest, ShortFilesRaiseReadBeyondEnd) {
    for (const auto& bytes : {std::vector<uint8_t>{}, std::vector<uint8_t>{0xFF}}) {
        const std::string path = Put("S.JPG", bytes);
        EXPECT_THAT([&] { IsJpegComplete(path); },
                    ThrowsMessage<EInOutError>(StrEq("Read beyond end of file")));
    }
}

TEST_F(IsJpegCompleteTest, WrongStartIsFalseWithoutDecoding) {
    for (const auto& start :
         {std::vector<uint8_t>{'B', 'M', 1, 2}, std::vector<uint8_t>{0xD8, 0xFF, 0xD8},
          std::vector<uint8_t>{0xFF, 0xD9, 0, 0}}) {
        EXPECT_FALSE(IsJpegComplete(Put("JPGLOGO.BMP", start)));
    }
    EXPECT_EQ(Why(Put("JPGLOGO.BMP", {'B', 'M', 1, 2})),
              "file starts with 0x42 0x4d, not with FF D8");
}

TEST_F(IsJpegCompleteTest, OpensTheListedFileUnderTheUpperCaseName) {
    const std::string path = Put("photo.jpg", testing::SolidJpeg(8, 8, {255, 255, 255}));
    ::chmod(path.c_str(), 0444);
    EXPECT_TRUE(IsJpegComplete(TestTarget("PHOTO.JPG", path)));
    const std::string gray = Put("gray.jpg", testing::SolidJpeg(8, 8, {128, 128, 128}));
    EXPECT_FALSE(IsJpegComplete(TestTarget("GRAY.JPG", gray)));
    EXPECT_EQ(Why(TestTarget("GRAY.JPG", gray)), kMidGrayWhy);
}

// The completeness test decodes the bytes the picture load test read while its own open finds
// the file unchanged, and reads the file again once it has changed.
TEST_F(IsJpegCompleteTest, ReusesTheLoadTestsBytesOnlyWhileTheFileIsUnchanged) {
    const auto white = testing::SolidJpeg(16, 16, {255, 255, 255});
    const auto gray = testing::SolidJpeg(16, 16, {128, 128, 128});
    const std::string path = Put("R.JPG", white);
    const TestTarget target("R.JPG", path);
    TPicture holder;
    holder.LoadFromFile(target);
    ASSERT_TRUE(holder.Source().known);
    EXPECT_FALSE(
        platform::ReadFileDenyWriteUnlessUnchanged(path, "R.JPG", holder.Source()).has_value());
    EXPECT_TRUE(IsJpegComplete(target, {}, nullptr, &holder));

    // Rewritten with a mid-gray picture (and a modification time of its own, in case the clock
    // did not move): the holder's bytes are stale.
    testing::WriteFile(path, gray);
    const struct timespec times[2] = {{1577836800, 0}, {1577836800, 0}};  // 2020-01-01
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const auto reread = platform::ReadFileDenyWriteUnlessUnchanged(path, "R.JPG", holder.Source());
    ASSERT_TRUE(reread.has_value());
    EXPECT_EQ(*reread, gray);
    EXPECT_FALSE(IsJpegComplete(target, {}, nullptr, &holder));

    // A picture loaded from bytes in memory stands for no file.
    TPicture fromBytes;
    fromBytes.LoadFromBytes("R.JPG", white);
    EXPECT_FALSE(fromBytes.Source().known);
    EXPECT_FALSE(IsJpegComplete(target, {}, nullptr, &fromBytes));
    // Nor does a picture read from another file.
    TPicture other;
    other.LoadFromFile(TestTarget("W.JPG", Put("W.JPG", white)));
    EXPECT_FALSE(IsJpegComplete(target, {}, nullptr, &other));
}

// Right after the picture load test, its read serves the completeness test too: every verdict,
// reason and error is the one the test's own reads give on the same file.
TEST_F(IsJpegCompleteTest, AfterTheLoadTheLoadsReadGivesWhatTheTestsOwnReadsGive) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        time_t modified;  // 0: left as written
    };
    const auto whole = testing::SolidJpeg(64, 64, {10, 200, 30});
    const std::vector<Case> cases = {
        {"WHITE.JPG", testing::SolidJpeg(16, 16, {255, 255, 255}), 0},
        {"GRAY.JPG", testing::SolidJpeg(16, 16, {128, 128, 128}), 0},
        {"CUT.JPG", testing::Cut(whole, whole.size() - 8), 0},
        {"OLD.JPG", testing::SolidJpeg(8, 8, {1, 2, 3}), 1},            // 1970
        {"LATE.JPG", testing::SolidJpeg(8, 8, {1, 2, 3}), 4418064000},  // 2110
        {"EMPTY.JPG", {}, 0},
        {"JPGLOGO.BMP", testing::BmpBuilder().build(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Put(c.name, c.bytes);
        if (c.modified != 0) {
            const struct timespec times[2] = {{c.modified, 0}, {c.modified, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
        const TestTarget target(c.name, path);
        TPicture holder;
        ASSERT_NO_THROW(holder.LoadFromFile(target));
        const auto outcome = [&](const std::function<bool(std::string*)>& test) {
            std::string why;
            try {
                return std::to_string(test(&why)) + " " + why;
            } catch (const std::exception& e) {
                return std::string("raises ") + e.what();
            }
        };
        const std::string own = outcome(
            [&](std::string* why) { return IsJpegComplete(target, {}, nullptr, nullptr, why); });
        EXPECT_EQ(outcome([&](std::string* why) {
                      return IsJpegCompleteAfterLoad(target, holder, {}, nullptr, why);
                  }),
                  own);
    }
}

// The load's read stands for the whole test: what happens to the file after it does not count,
// as if both tests had run at the moment of that read. A holder without a read of the file
// leaves the test to its own reads.
TEST_F(IsJpegCompleteTest, AfterTheLoadTheFileIsNotReadAgain) {
    const std::string path = Put("R.JPG", testing::SolidJpeg(16, 16, {255, 255, 255}));
    const TestTarget target("R.JPG", path);
    TPicture holder;
    holder.LoadFromFile(target);
    testing::WriteFile(path, testing::SolidJpeg(16, 16, {128, 128, 128}));
    EXPECT_TRUE(IsJpegCompleteAfterLoad(target, holder));
    ASSERT_EQ(::unlink(path.c_str()), 0);
    EXPECT_TRUE(IsJpegCompleteAfterLoad(target, holder));

    TPicture fromBytes;
    fromBytes.LoadFromBytes("R.JPG", testing::SolidJpeg(16, 16, {255, 255, 255}));
    std::string why;
    EXPECT_FALSE(IsJpegCompleteAfterLoad(target, fromBytes, {}, nullptr, &why));
    EXPECT_EQ(why, "no such file");
    // Nor does a read of another file stand for this one.
    const std::string gray = Put("G.JPG", testing::SolidJpeg(16, 16, {128, 128, 128}));
    TPicture other;
    other.LoadFromFile(TestTarget("W.JPG", Put("W.JPG", testing::SolidJpeg(8, 8, {0, 0, 0}))));
    EXPECT_FALSE(IsJpegCompleteAfterLoad(TestTarget("G.JPG", gray), other, {}, nullptr, &why));
    EXPECT_EQ(why, kMidGrayWhy);
}

TEST_F(IsJpegCompleteTest, HeaderErrorsOfTheLoadPassThrough) {
    const std::string path = Put("h.jpg", {0xFF, 0xD8, 0xFF, 0xD9});
    EXPECT_THAT([&] { IsJpegComplete(path); },
                ThrowsMessage<EJPEG>(StrEq("JPEG error #" + std::to_string(JERR_NO_IMAGE))));
}

}  // namespace
}  // namespace velbrin
