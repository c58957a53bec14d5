/*
 * Feeds small byte arrays to TIcon::LoadFromBytes and checks which of three results each gives: a
 * load that keeps the bytes, a stream read error or an invalid-graphic error. A table pairs the
 * inputs with their expected outcomes, and one parameterized body switches on the outcome. A
 * second test writes files to a temporary directory and loads them through TPicture, so the choice
 * of reader by extension is covered along with the same two errors.
 */
#include "formats/icon_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "check/picture_holder.h"
#include "support/jpeg_builder.h"

namespace velbrin {
namespace {

using ::testing::ElementsAreArray;
using ::testing::StrEq;
using ::testing::ThrowsMessage;
using Bytes = std::vector<uint8_t>;

enum class Outcome { kLoads, kStreamReadError, kNotValid };

// The name becomes the test's suffix, so it must be unique in the table and hold only letters,
// digits and underscores.
struct IconCase {
    std::string name;
    Bytes bytes;
    Outcome outcome;
};
// gtest finds this by argument-dependent lookup and shows the name where it would otherwise dump
// the bytes.
void PrintTo(const IconCase& c, std::ostream* os) { *os << c.name; }

class IconReaderTest : public ::testing::TestWithParam<IconCase> {};

TEST_P(IconReaderTest, Outcome) {
    const IconCase& c = GetParam();
    TIcon icon;
    switch (c.outcome) {
        case Outcome::kLoads:
            // ASSERT, not EXPECT: after a failed load there would be no bytes worth comparing.
            ASSERT_NO_THROW(icon.LoadFromBytes(c.bytes));
            // The whole file is kept, whatever follows the header.
            EXPECT_THAT(icon.Bytes(), ElementsAreArray(c.bytes));
            break;
        case Outcome::kStreamReadError:
            EXPECT_THAT([&] { icon.LoadFromBytes(c.bytes); },
                        ThrowsMessage<EReadError>(StrEq("Stream read error")));
            break;
        case Outcome::kNotValid:
            EXPECT_THAT([&] { icon.LoadFromBytes(c.bytes); },
                        ThrowsMessage<EInvalidGraphic>(StrEq("Icon image is not valid")));
            break;
    }
}

// The type is the little-endian word at offset 2, so {0, 1} there is 256. That case fails a reader
// that tests the low byte alone, which is 0 like a valid type.
INSTANTIATE_TEST_SUITE_P(
    Headers, IconReaderTest,
    ::testing::Values(
        IconCase{"SixBytesType1", {0, 0, 1, 0, 1, 0}, Outcome::kLoads},
        IconCase{"SixBytesType0", {0, 0, 0, 0, 0, 0}, Outcome::kLoads},
        // The reserved word, the count, the directory and the images may hold anything.
        IconCase{"GarbageAfterHeader",
                 {0xFF, 0xFF, 1, 0, 0xFF, 0xFF, 9, 8, 7, 6, 5, 4, 3},
                 Outcome::kLoads},
        IconCase{"CountZero", {0, 0, 1, 0, 0, 0}, Outcome::kLoads},
        IconCase{"CursorType2", {0, 0, 2, 0, 1, 0, 16, 16, 0, 0}, Outcome::kNotValid},
        IconCase{"Type3", {0, 0, 3, 0, 1, 0}, Outcome::kNotValid},
        IconCase{"Type256", {0, 0, 0, 1, 1, 0}, Outcome::kNotValid},
        IconCase{"TypeAllOnes", {0, 0, 0xFF, 0xFF, 1, 0}, Outcome::kNotValid},
        IconCase{"Empty", {}, Outcome::kStreamReadError},
        IconCase{"FiveBytes", {0, 0, 1, 0, 1}, Outcome::kStreamReadError},
        // Too short to be examined at all: the type is not looked at.
        IconCase{"FiveBytesCursor", {0, 0, 2, 0, 1}, Outcome::kStreamReadError}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

TEST(IconLoadFromFileTest, ExtensionPicksTheIconReader) {
    testing::TempDir dir;
    // The upper-case extension checks that the lookup ignores case.
    testing::WriteFile(dir / "six.ICO", {0, 0, 1, 0, 1, 0});
    testing::WriteFile(dir / "empty.ico", {});
    testing::WriteFile(dir / "cursor.ico", {0, 0, 2, 0, 1, 0});
    TPicture holder;
    holder.LoadFromFile(dir / "six.ICO");
    ASSERT_NE(holder.Graphic(), nullptr);
    EXPECT_STREQ(holder.Graphic()->KindName(), "TIcon");

    EXPECT_THAT([&] { holder.LoadFromFile(dir / "empty.ico"); },
                ThrowsMessage<EReadError>(StrEq("Stream read error")));
    EXPECT_THAT([&] { holder.LoadFromFile(dir / "cursor.ico"); },
                ThrowsMessage<EInvalidGraphic>(StrEq("Icon image is not valid")));
    // The two failed loads must leave the holder with a graphic that is still a TIcon; its
    // contents are not compared.
    EXPECT_STREQ(holder.Graphic()->KindName(), "TIcon");
}

}  // namespace
}  // namespace velbrin
