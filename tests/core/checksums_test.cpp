// The CRC-32 and Adler-32 of every way this processor computes them, against zlib's crc32_z and
// adler32_z: every short length, long lengths around the block and run sizes, misaligned data,
// several starting values, the sums' worst case, and checksums continued over split data.

#include "base/checksums.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace velbrin {
namespace {

using Bytes = std::span<const uint8_t>;
using Function = uint32_t (*)(uint32_t start, Bytes data);

// zlib itself, always with a real buffer (it reads a null one as a request for the start value).
uint32_t ZlibCrc32(uint32_t crc, Bytes data) {
    return static_cast<uint32_t>(crc32_z(crc, data.data(), data.size()));
}
uint32_t ZlibAdler32(uint32_t adler, Bytes data) {
    return static_cast<uint32_t>(adler32_z(adler, data.data(), data.size()));
}

struct Subject {
    std::string name;
    Function run;
    Function zlib;
    std::vector<uint32_t> starts;
};

std::ostream& operator<<(std::ostream& out, const Subject& s) { return out << s.name; }

// Any value starts a CRC; an Adler-32 starts from one with both halves below 65521.
const std::vector<uint32_t> kCrcStarts = {0, 0xFFFFFFFF, 0x12345678, 0x80000001};
const std::vector<uint32_t> kAdlerStarts = {1, 0, 0xFFF0FFF0, 0x3A2B1C0D, 0x0000FFF0};

// Each kernel this processor runs, and the functions the readers call.
std::vector<Subject> Subjects() {
    std::vector<Subject> subjects;
    for (const ChecksumKernel& k : Crc32Kernels()) {
        subjects.push_back({std::string("Crc32_") + k.name, k.run, ZlibCrc32, kCrcStarts});
    }
    subjects.push_back({"Crc32", Crc32, ZlibCrc32, kCrcStarts});
    for (const ChecksumKernel& k : Adler32Kernels()) {
        subjects.push_back({std::string("Adler32_") + k.name, k.run, ZlibAdler32, kAdlerStarts});
    }
    subjects.push_back({"Adler32", Adler32, ZlibAdler32, kAdlerStarts});
    return subjects;
}

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

class ChecksumTest : public ::testing::TestWithParam<Subject> {
protected:
    // The subject and zlib over `size` bytes of `buffer` from `offset`, from every start.
    void ExpectAsZlib(const std::vector<uint8_t>& buffer, size_t offset, size_t size) {
        const Bytes data(buffer.data() + offset, size);
        for (const uint32_t start : GetParam().starts) {
            ASSERT_EQ(GetParam().run(start, data), GetParam().zlib(start, data))
                << size << " bytes at offset " << offset << " from " << start;
        }
    }
};

TEST_P(ChecksumTest, MatchesZlibOnEveryShortLengthAndAlignment) {
    const std::vector<uint8_t> buffer = RandomBytes(300 + 64, 1);
    for (const size_t offset : {0, 1, 3, 7, 8, 15, 31, 33}) {
        for (size_t size = 0; size <= 300; ++size) ExpectAsZlib(buffer, offset, size);
    }
}

TEST_P(ChecksumTest, MatchesZlibOnLongLengths) {
    // Around the 16- and 64-byte steps of the CRC, the 32-byte blocks and the 5552-byte runs of
    // the Adler-32, and large inputs.
    std::vector<size_t> sizes = {1000,   1024,   4095,   4096,    4097,    5535,   5536,
                                 5537,   5551,   5552,   5553,    5568,    5584,   11104,
                                 11105,  16656,  22207,  65535,   65536,   65537,  100003,
                                 262144, 262159, 524288, 1048576, 1048579, 1048639};
    for (size_t blocks = 1; blocks <= 24; ++blocks) {
        for (const size_t size : {blocks * 16, blocks * 64}) {
            sizes.insert(sizes.end(), {size - 1, size, size + 1, size + 15});
        }
    }
    const std::vector<uint8_t> buffer = RandomBytes(1048639 + 16, 2);
    for (const size_t offset : {0, 5, 12}) {
        for (const size_t size : sizes) ExpectAsZlib(buffer, offset, size);
    }
}

TEST_P(ChecksumTest, MatchesZlibOnAllOnesAtTheRunBoundaries) {
    // Bytes of 0xFF from the largest sums give the largest s2 a run of the Adler-32 can reach.
    const std::vector<uint8_t> buffer(4 * 5552 + 128, 0xFF);
    for (size_t runs = 1; runs <= 4; ++runs) {
        for (const size_t size : {runs * 5552 - 32, runs * 5552 - 1, runs * 5552, runs * 5552 + 1,
                                  runs * 5552 + 31, runs * 5552 + 32, runs * 5536}) {
            ExpectAsZlib(buffer, 0, size);
            ExpectAsZlib(buffer, 3, size);
        }
    }
}

TEST_P(ChecksumTest, ContinuesAcrossAnySplit) {
    const std::vector<uint8_t> buffer = RandomBytes(1500, 3);
    const Bytes whole(buffer);
    for (const uint32_t start : GetParam().starts) {
        const uint32_t expected = GetParam().zlib(start, whole);
        for (size_t split = 0; split <= whole.size(); ++split) {
            const uint32_t first = GetParam().run(start, whole.first(split));
            ASSERT_EQ(GetParam().run(first, whole.subspan(split)), expected)
                << "split at " << split << " from " << start;
        }
    }
}

TEST_P(ChecksumTest, NoBytesLeaveTheStart) {
    for (const uint32_t start : GetParam().starts) EXPECT_EQ(GetParam().run(start, Bytes{}), start);
}

INSTANTIATE_TEST_SUITE_P(Kernels, ChecksumTest, ::testing::ValuesIn(Subjects()),
                         [](const auto& caseInfo) { return caseInfo.param.name; });

TEST(ChecksumValuesTest, KnownChecksums) {
    const std::string digits = "123456789";
    const Bytes text(reinterpret_cast<const uint8_t*>(digits.data()), digits.size());
    EXPECT_EQ(Crc32(0, text), 0xCBF43926u);  // the CRC-32 check value
    EXPECT_EQ(Adler32(1, text), 0x091E01DEu);
    const std::vector<uint8_t> zeros(1 << 20, 0);
    EXPECT_EQ(Adler32(1, zeros), 0x00F00001u);  // s1 stays 1; s2 = 2^20 mod 65521
}

#if defined(__x86_64__) && defined(__GNUC__)
TEST(ChecksumValuesTest, VectorKernelsAreUsedWhereTheProcessorHasThem) {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("pclmul")) {
        EXPECT_STREQ(Crc32Kernels().back().name, "pclmul");
    }
    if (__builtin_cpu_supports("ssse3")) {
        EXPECT_STREQ(Adler32Kernels().back().name, "ssse3");
    }
}
#endif

}  // namespace
}  // namespace velbrin
