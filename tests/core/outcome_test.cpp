// The five outcomes under both rule sets, and zero bytes where a picture's data should be.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check/file_verdict.h"
#include "check/scan.h"
#include "formats/zero_fill.h"
#include "support/jpeg_builder.h"
#include "support/modern_builders.h"
#include "support/png_gif_builders.h"
#include "support/raw_jp2_builders.h"
#include "support/webp_tiff_builders.h"

namespace velbrin {
namespace {

using testing::Bytes;
using testing::EncodeJpeg;
using testing::FindMarker;
using testing::JpegRecipe;
using testing::NoisePixels;
using testing::Rgb;

// Starts from default settings and changes the rule set alone, so two runs over the same bytes
// differ in nothing else.
FileTestSettings RulesNamed(Rules rules) {
    FileTestSettings settings;
    settings.rules = rules;
    return settings;
}

// A noisy picture whose top part is noise and whose bottom `grayRows` are exact mid-gray, as a
// cut picture decoded and saved again looks.
Bytes GrayBottomed(int width, int height, int grayRows) {
    JpegRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    const auto noise = NoisePixels();
    // Rows count from zero here. With height 64 and grayRows 24 the gray starts at y = 40, and
    // rows 0 to 39 keep the noise.
    recipe.pixel = [=](int x, int y) {
        return y >= height - grayRows ? Rgb{128, 128, 128} : noise(x, y);
    };
    return EncodeJpeg(recipe);
}

TEST(OutcomeTest, EachRuleSetGivesEachFileItsOutcome) {
    // One row per file, with the outcome expected from each rule set over the same bytes. The name
    // is part of the input, and `what` is there to tell the rows apart when a check fails.
    struct Case {
        const char* what;
        std::string name;
        Bytes bytes;
        Outcome classic;
        Outcome thorough;
    };
    const Bytes noisy = testing::NoisyJpeg(64, 48, false);
    // Cut inside its first scan, so the headers are whole and picture data is missing. The classic
    // rules still call such a file good, and the thorough ones call it damaged.
    const Bytes cut = testing::CutInFirstScan(testing::NoisyJpeg(64, 48, true));
    Bytes noEnd = noisy;
    noEnd.resize(noEnd.size() - 2);  // the end-of-image marker alone is missing
    JpegRecipe strip;
    strip.width = 400;
    strip.height = 1;
    strip.pixel = NoisePixels();
    // In this table the classic rules leave every file that is not a JPEG unchecked, while the
    // thorough ones leave only the video and the sidecar. The solid gray and solid blue pictures
    // and the strip are suspicious under the classic rules alone. The gray band below noise is
    // suspicious under both.
    const Case cases[] = {
        {"a sound JPEG", "a.jpg", noisy, Outcome::kGood, Outcome::kGood},
        {"a cut progressive JPEG", "cut.jpg", cut, Outcome::kGood, Outcome::kDamaged},
        {"a JPEG without its last two bytes", "end.jpg", noEnd, Outcome::kGood, Outcome::kDamaged},
        {"a plain mid-gray JPEG", "gray.jpg", testing::SolidJpeg(32, 32, {128, 128, 128}),
         Outcome::kSuspicious, Outcome::kGood},
        {"a JPEG whose bottom row is bright blue", "blue.jpg",
         testing::SolidJpeg(32, 32, {0, 0, 255}), Outcome::kSuspicious, Outcome::kGood},
        {"a 400x1 strip", "strip.jpg", EncodeJpeg(strip), Outcome::kSuspicious, Outcome::kGood},
        {"a picture ending in a band of mid-gray", "band.jpg", GrayBottomed(64, 64, 24),
         Outcome::kSuspicious, Outcome::kSuspicious},
        {"a sound DNG", "IMG_1.DNG", testing::BuildRaw({}), Outcome::kNotChecked, Outcome::kGood},
        {"a sound JPEG 2000", "a.jp2", testing::EncodeJp2({}), Outcome::kNotChecked,
         Outcome::kGood},
        {"a video",
         "clip.mov",
         {0, 0, 0, 24, 'f', 't', 'y', 'p'},
         Outcome::kNotChecked,
         Outcome::kNotChecked},
        {"a sidecar", "a.xmp", {'<', 'x', '>'}, Outcome::kNotChecked, Outcome::kNotChecked},
        {"a sound PNG", "a.png", testing::EncodePng({}), Outcome::kNotChecked, Outcome::kGood},
        {"a sound GIF", "a.gif", testing::EncodeGif({}), Outcome::kNotChecked, Outcome::kGood},
        {"a sound WebP", "a.webp", testing::MakeWebP({}), Outcome::kNotChecked, Outcome::kGood},
        {"a sound TIFF", "a.tif", testing::MakeTiff({}), Outcome::kNotChecked, Outcome::kGood},
        {"a sound JPEG XL", "a.jxl", testing::EncodeJxl({}), Outcome::kNotChecked, Outcome::kGood},
    };
    for (const Case& c : cases) {
        const FileVerdict classic = TestFileContent(c.name, c.bytes, RulesNamed(Rules::kClassic));
        const FileVerdict thorough = TestFileContent(c.name, c.bytes, RulesNamed(Rules::kThorough));
        // The tokens are compared rather than the enum values, so a failure prints readable words.
        // The std::string on one side makes this a comparison of text.
        EXPECT_EQ(OutcomeToken(OutcomeOf(classic)), std::string(OutcomeToken(c.classic)))
            << c.what << ": " << classic.error << " (" << classic.detail << ")";
        EXPECT_EQ(OutcomeToken(OutcomeOf(thorough)), std::string(OutcomeToken(c.thorough)))
            << c.what << ": " << thorough.error << " (" << thorough.detail << ")";
        // The good flag has to agree with the outcome: it is true for kGood and false for
        // suspicious and unchecked files as well as damaged ones. For gray.jpg it is false under
        // the classic rules and true under the thorough ones.
        EXPECT_EQ(classic.good, c.classic == Outcome::kGood) << c.what;
        EXPECT_EQ(thorough.good, c.thorough == Outcome::kGood) << c.what;
    }
}

TEST(OutcomeTest, AMidGrayBandSaysWhichRows) {
    const FileVerdict verdict =
        TestFileContent("band.jpg", GrayBottomed(64, 64, 24), RulesNamed(Rules::kThorough));
    // The message carries the name in capitals: band.jpg goes in and BAND.JPG comes out.
    EXPECT_EQ(verdict.error, "Found a bad one: BAND.JPG");
    // Rows 41-48 share their 16-row MCU with the noise, and the smoothing of the colour planes
    // reaches two rows into the next one.
    EXPECT_EQ(verdict.detail,
              "rows 50\xe2\x80\x93"
              "64 of 64 are exact mid-gray, as a cut picture saved again looks");
}

TEST(OutcomeTest, TokensReadBack) {
    for (const Outcome outcome : {Outcome::kGood, Outcome::kDamaged, Outcome::kSuspicious,
                                  Outcome::kNotChecked, Outcome::kUnreadable}) {
        // Each token has to lead back to its own outcome, which also means that no two outcomes
        // may share a token.
        EXPECT_EQ(OutcomeFromToken(OutcomeToken(outcome)), outcome);
    }
    // An unknown word gives no value instead of falling back to some outcome.
    EXPECT_EQ(OutcomeFromToken("bad"), std::nullopt);
    // The literal pins the spelling of the token. A round trip like the one on the next line would
    // still pass if the token were renamed.
    EXPECT_EQ(RulesFromToken("thorough"), Rules::kThorough);
    EXPECT_EQ(RulesFromToken(RulesToken(Rules::kClassic)), Rules::kClassic);
    EXPECT_EQ(RulesFromToken("strict"), std::nullopt);
}

}  // namespace
}  // namespace velbrin
