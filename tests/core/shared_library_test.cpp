/*
 * Checks that platform::LoadFunctions fills an array with function addresses in the order of the
 * names asked for, using zlib as a library sure to be there, and that a missing library or
 * function raises EOutOfResources.
 */
#include "base/shared_library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <string>

#include "base/errors.h"

namespace velbrin {
namespace {

using ::testing::HasSubstr;

TEST(SharedLibraryTest, FunctionsComeFromTheLibraryOpened) {
    std::array<void*, 2> addresses{};
    platform::LoadFunctions("libz.so.1", {"zlibVersion", "crc32"}, addresses);
    const auto version = platform::AsFunction<decltype(&::zlibVersion)>(addresses[0]);
    const auto crc = platform::AsFunction<decltype(&::crc32)>(addresses[1]);
    EXPECT_STREQ(version(), zlibVersion());
    const Bytef digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // 0xCBF43926 is the standard CRC-32 check value for the digits 1 to 9. The array has no
    // terminating zero, so sizeof gives exactly 9.
    EXPECT_EQ(crc(0, digits, sizeof digits), 0xCBF43926u);
}

// What cannot be had says nothing about a file: "Out of system resources", which is not kept
// as a verdict, with the loader's words as the detail.
TEST(SharedLibraryTest, AMissingLibraryOrFunctionIsATransientFailure) {
    struct Case {
        const char* library;
        const char* function;
        const char* detail;
    };
    const Case cases[] = {
        {"libvelbrin-nothing.so.9", "zlibVersion", "libvelbrin-nothing.so.9 cannot be loaded: "},
        {"libz.so.1", "velbrin_no_such_function", "libz.so.1: "},
    };
    for (const Case& c : cases) {
        std::array<void*, 2> addresses{};
        try {
            // crc32 exists in zlib, so in the second case one missing name is enough to fail the
            // whole call.
            platform::LoadFunctions(c.library, {"crc32", c.function}, addresses);
            ADD_FAILURE() << c.library << " " << c.function << " loaded";
        } catch (const EOutOfResources& e) {
            EXPECT_STREQ(e.what(), "Out of system resources");
            EXPECT_THAT(e.Detail(), HasSubstr(c.detail));
            EXPECT_FALSE(IsLastingFailure(e));
        }
    }
}

}  // namespace
}  // namespace velbrin
