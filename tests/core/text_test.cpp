// The shared text rules: the Error box's full stop, name order, UTF-8 sequences, path joining,
// byte counts for a person.

#include "base/text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"

namespace velbrin {
namespace {

using ::testing::ElementsAre;

TEST(ErrorBoxTextTest, AppendsAFullStopWhenTheLastCharacterComesAfterIt) {
    struct Row {
        std::string error, shown;
    };
    const Row rows[] = {
        {"File not found", "File not found."},
        {"List index out of bounds (5)", "List index out of bounds (5)"},
        {"Done.", "Done."},
        {"I/O error 13", "I/O error 13."},
        {"Invalid file name - ", "Invalid file name - "},  // hyphen, before the full stop
        {"/home/", "/home/."},                             // slash, after it
        {"caf\xC3\xA9", "caf\xC3\xA9."},                   // a non-ASCII letter
        {"Stop!", "Stop!"},
        {"", ""},
    };
    for (const Row& row : rows) EXPECT_EQ(ErrorBoxText(row.error), row.shown) << row.error;
}

TEST(NameLessTest, SortsWithoutRegardToLetterCaseThenByBytes) {
    std::vector<std::string> names = {"sub2", "Sub", "alpha", "jpg-dir", "sub", "Beta"};
    std::sort(names.begin(), names.end(), NameLess);
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Beta", "jpg-dir", "Sub", "sub", "sub2"}));

    std::vector<std::string> files = {"b",   "Bee.jpg", "_x", "B",  "ant.bmp",
                                      "a.b", "A",       "a",  "ab", "\xC3\xA9.jpg"};
    std::sort(files.begin(), files.end(), NameLess);
    // Letters fold to lower case, so "_" (between the upper and the lower letters) comes first.
    EXPECT_THAT(files, ElementsAre("_x", "A", "a", "a.b", "ab", "ant.bmp", "B", "b", "Bee.jpg",
                                   "\xC3\xA9.jpg"));
}

// Large lists are sorted by keys of their first bytes first: the order is NameLess's all the same,
// names that agree in their first eight bytes (or end before) included.
TEST(NameLessTest, SortNamesGivesTheSameOrderAsNameLess) {
    const std::vector<std::string> parts = {"a",        "A",        "ab",   "_",          "b",
                                            "\xC3\xA9", "IMG_0001", "img_", "IMG_00010",  "z",
                                            ".",        "\x7F",     "\xFF", "photo-2027", "Photo"};
    std::vector<std::string> names;
    for (const std::string& first : parts) {
        for (const std::string& second : parts) names.push_back(first + second);
    }
    names.push_back("ab");  // the same name twice (two patterns of a mask)
    for (const size_t count : {size_t{10}, names.size()}) {
        SCOPED_TRACE(count);
        std::vector<std::string> keyed(names.rbegin(), names.rbegin() + static_cast<long>(count));
        std::vector<std::string> plain = keyed;
        SortNames(keyed);
        std::sort(plain.begin(), plain.end(), NameLess);
        EXPECT_EQ(keyed, plain);
    }
}

TEST(EqualsIgnoringCaseTest, FoldsAsciiLettersOnly) {
    EXPECT_TRUE(EqualsIgnoringCase("Pics.JPG", "pics.jpg"));
    EXPECT_FALSE(EqualsIgnoringCase("pics", "pics2"));
    EXPECT_FALSE(EqualsIgnoringCase("\xC3\xA9", "\xC3\x89"));  // é and É are other bytes
}

TEST(Utf8SequenceLengthTest, ValidSequencesOnly) {
    struct Row {
        std::string text;
        size_t length;
    };
    const Row rows[] = {
        {"a", 1},
        {"\xC3\xA9", 2},
        {"\xE2\x82\xAC", 3},
        {"\xF0\x9F\x98\x80", 4},
        {"\xC0\xAF", 0},          // overlong
        {"\xE0\x80\xAF", 0},      // overlong
        {"\xED\xA0\x80", 0},      // a surrogate
        {"\xF4\x90\x80\x80", 0},  // above U+10FFFF
        {"\xC3", 0},              // cut short
        {"\xE2\x82", 0},
        {"\x80", 0},  // a continuation byte alone
        {"\xFF", 0},
    };
    for (const Row& row : rows) EXPECT_EQ(Utf8SequenceLength(row.text, 0), row.length) << row.text;
}

TEST(JoinPathTest, NoSecondSlashAfterTheRoot) {
    EXPECT_EQ(JoinPath("/home/u", "a.jpg"), "/home/u/a.jpg");
    EXPECT_EQ(JoinPath("/", "a.jpg"), "/a.jpg");
    EXPECT_EQ(JoinPath("", "a.jpg"), "a.jpg");
}

TEST(ReadableByteCountTest, NeverRoundsUp) {
    const std::pair<long long, std::string> rows[] = {
        {0, "0 bytes"},
        {1023, "1023 bytes"},
        {1024, "1 KiB"},
        {1536, "1.5 KiB"},
        {(1 << 20) - 1, "1023.9 KiB"},
        {64 << 20, "64 MiB"},
        {1LL << 30, "1 GiB"},
        {(1LL << 30) + (1LL << 29) + 1, "1.5 GiB"},
        {3LL << 40, "3 TiB"},
        {5LL << 50, "5120 TiB"},
    };
    for (const auto& [bytes, text] : rows) EXPECT_EQ(ReadableByteCount(bytes), text) << bytes;
}

}  // namespace
}  // namespace velbrin
