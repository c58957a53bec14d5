#include "listing/mask.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/format_registry.h"

namespace velbrin {
namespace {

using ::testing::ElementsAre;

struct MatchCase {
    const char* pattern;
    const char* name;
    bool matches;
};

TEST(MatchesPatternTest, WildcardsAndLetterCase) {
    const MatchCase cases[] = {
        {"*.jpg", "a.jpg", true},
        {"*.jpg", "A.JPG", true},
        {"*.JPG", "cat.jpg", true},
        {"*.jpg", "a.jpeg", false},
        {"*.jpg", "a.jpg.bak", false},
        {"*.jpg", ".jpg", true},
        {"a*", "a", true},
        {"a*", "ba", false},
        {"*", "anything at all", true},
        {"?.bmp", "x.bmp", true},
        {"?.bmp", "xy.bmp", false},
        {"?.bmp", ".bmp", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"*a*b", "xaybz", false},
        {"*a*b*", "xaybz", true},
        {"**x", "x", true},
        // "*.*" asks for a dot, as in the shell
        {"*.*", "README", false},
        {"*.*", "a.b", true},
        // the empty pattern matches nothing; blanks belong to the pattern
        {"", "a", false},
        {" *.jpg", "x.jpg", false},
        {" *.jpg", " x.jpg", true},
        // no other character is special: brackets and backslashes stand for themselves
        {"[ab].jpg", "a.jpg", false},
        {"[ab].jpg", "[AB].jpg", true},
        {"a\\*", "a\\b", true},
        {"a\\*", "ab", false},
        // "?" takes one character of a UTF-8 name, or one byte where the bytes are not UTF-8
        {"?.jpg", "\xC3\xA9.jpg", true},
        {"??.jpg", "\xC3\xA9.jpg", false},
        {"?.jpg", "\xE6\x97\xA5.jpg", true},
        {"?.jpg", "\xF0\x9F\x93\xB7.jpg", true},
        {"?.jpg", "\xE9.jpg", true},
        {"??.jpg", "\xC3\x28.jpg", true},
        {"*\xC3\xA9", "caf\xC3\xA9", true},
        // only ASCII letters are folded
        {"\xC3\xA9.jpg", "\xC3\x89.jpg", false},
    };
    for (const MatchCase& c : cases) {
        EXPECT_EQ(MatchesPattern(c.pattern, c.name), c.matches)
            << "pattern \"" << c.pattern << "\" name \"" << c.name << "\"";
    }
}

// "*" and a plain tail, the shape of nearly every mask, against names of every kind of byte: the
// same answers as "**" and the same tail, which takes the general way of matching.
TEST(MatchesPatternTest, AStarAndAPlainTailMatchAsTheGeneralWay) {
    const std::vector<std::string> tails = {"", ".jpg", ".JPG", "g", "jpg", "a.b", "\\", " "};
    const std::vector<std::string> names = {"",
                                            "a.jpg",
                                            "A.JpG",
                                            ".jpg",
                                            "jpg",
                                            "pg",
                                            "x.jpeg",
                                            "\xC3\xA9.jpg",
                                            "\xC3.jpg",
                                            "\xE6\x97.jpg",
                                            "\xF0\x9F\x93\xB7.JPG",
                                            "x.jp\xC7",
                                            "x.jp\xC7\x87",
                                            "\xFF\xFEg",
                                            "a.b",
                                            "xa.B",
                                            "a\\\\",
                                            " ",
                                            "\xC3\xA9 "};
    for (const std::string& tail : tails) {
        for (const std::string& name : names) {
            EXPECT_EQ(MatchesPattern("*" + tail, name), MatchesPattern("**" + tail, name))
                << "tail \"" << tail << "\" name \"" << name << "\"";
        }
    }
    EXPECT_TRUE(MatchesPattern("*.jpg", "\xC3.jpg"));
    EXPECT_FALSE(MatchesPattern("*.jpg", "x.jp\xC7"));
    EXPECT_FALSE(MatchesPattern("*.jpg", ""));
}

// A pattern full of stars against a long name that almost matches: an algorithm that tries
// every way of sharing the name among the stars would not come back from this.
TEST(MatchesPatternTest, ManyStarsStayTractable) {
    std::string pattern;
    for (int i = 0; i < 40; ++i) pattern += "*a";
    pattern += "*b";
    const std::string name(20000, 'a');
    EXPECT_FALSE(MatchesPattern(pattern, name));
    EXPECT_TRUE(MatchesPattern(pattern, name + "b"));
    EXPECT_FALSE(MatchesPattern(pattern, std::string(39, 'a') + "b"));
}

TEST(SplitMaskTest, SplitsAtEverySemicolonWithoutTrimming) {
    EXPECT_THAT(SplitMask(""), ElementsAre(""));
    EXPECT_THAT(SplitMask("*.bmp"), ElementsAre("*.bmp"));
    EXPECT_THAT(SplitMask("*.bmp;"), ElementsAre("*.bmp", ""));
    EXPECT_THAT(SplitMask(";;"), ElementsAre("", "", ""));
    EXPECT_THAT(SplitMask("*.bmp; *.jpg ;x"), ElementsAre("*.bmp", " *.jpg ", "x"));
}

TEST(ContentMaskTest, DefaultMaskKeepsItsOrderAndLosesTheFormatsOff) {
    EXPECT_EQ(ContentModeMask(kMaskBoxDefault, AllContentFormats()),
              "*.bmp;*.jpeg;*.jpg;*.png;*.gif;*.webp;*.dng;*.cr2;*.cr3;*.nef;*.arw;*.raf;*.orf;"
              "*.rw2;*.pef;*.srw;*.tif;*.tiff;*.heic;*.heif;*.avif;*.jxl;*.jp2;*.j2k;*.jpx");
    EXPECT_EQ(ContentModeMask(kMaskBoxDefault, *ParseFormatList("gif,bmp")), "*.bmp;*.gif");
    EXPECT_EQ(ContentModeMask(kMaskBoxDefault, *ParseFormatList("jxl,heif")),
              "*.heic;*.heif;*.jxl");
    EXPECT_EQ(ContentModeMask(kMaskBoxDefault, *ParseFormatList("jpeg")), "*.jpeg;*.jpg");
    EXPECT_EQ(ContentModeMask("*.BMP;*.txt", *ParseFormatList("jpeg")), "*.txt");
}

}  // namespace
}  // namespace velbrin
