// The checksums: zlib's functions everywhere, and on x86-64 the vector kernels the processor is
// asked for once. The kernels take whole blocks and leave the last few bytes to zlib, which also
// takes the inputs too short for a block.

#include "base/checksums.h"

#include <zlib.h>

#include <algorithm>
#include <cassert>
#include <cstddef>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VELBRIN_X86_KERNELS 1
#else
#define VELBRIN_X86_KERNELS 0
#endif

namespace velbrin {

namespace {

// zlib reads a null buffer as a request for the starting value (0 or 1), whatever it is given.
uint32_t Crc32Zlib(uint32_t crc, std::span<const uint8_t> data) {
    if (data.empty()) return crc;
    return static_cast<uint32_t>(crc32_z(crc, data.data(), data.size()));
}

uint32_t Adler32Zlib(uint32_t adler, std::span<const uint8_t> data) {
    if (data.empty()) return adler;
    return static_cast<uint32_t>(adler32_z(adler, data.data(), data.size()));
}

#if VELBRIN_X86_KERNELS

// CRC-32 by carry-less multiplication (Gopal et al., "Fast CRC Computation for Generic
// Polynomials Using PCLMULQDQ Instruction", Intel, 2009), in the bit-reflected order zlib uses.
// Four 128-bit lanes each fold 64 bytes ahead; then the lanes fold into one, that one to 64 bits,
// and a Barrett reduction leaves the 32-bit remainder.

constexpr uint64_t kCrcPolynomial = 0x104C11DB7;  // with its x^32 term, in the normal bit order

constexpr uint64_t Reflect(uint64_t value, int bits) {
    uint64_t reflected = 0;
    for (int i = 0; i < bits; ++i) reflected |= ((value >> i) & 1) << (bits - 1 - i);
    return reflected;
}

// x^n mod P(x).
constexpr uint32_t PowerModPolynomial(int n) {
    uint32_t remainder = 1;
    for (int i = 0; i < n; ++i) {
        const bool carry = (remainder & 0x80000000) != 0;
        remainder = (remainder << 1) ^ (carry ? static_cast<uint32_t>(kCrcPolynomial) : 0);
    }
    return remainder;
}

// The multiplier that moves a 64-bit half forward by n bits: x^n mod P, reflected, times x
// (a reflected product comes out one bit short).
constexpr uint64_t FoldBy(int n) { return Reflect(PowerModPolynomial(n), 32) << 1; }

// floor(x^64 / P(x)), for the Barrett reduction.
constexpr uint64_t BarrettQuotient() {
    uint64_t quotient = 0, remainder = 0;
    for (int bit = 64; bit >= 0; --bit) {
        remainder = (remainder << 1) | (bit == 64 ? 1 : 0);
        quotient <<= 1;
        if ((remainder & (uint64_t{1} << 32)) != 0) {
            remainder ^= kCrcPolynomial;
            quotient |= 1;
        }
    }
    return quotient;
}

constexpr uint64_t kFold512Low = FoldBy(4 * 128 + 32), kFold512High = FoldBy(4 * 128 - 32);
constexpr uint64_t kFold128Low = FoldBy(128 + 32), kFold128High = FoldBy(128 - 32);
constexpr uint64_t kFold64 = FoldBy(64);
constexpr uint64_t kBarrettQuotient = Reflect(BarrettQuotient(), 33);
constexpr uint64_t kReflectedPolynomial = Reflect(kCrcPolynomial, 33);

__attribute__((target("pclmul"))) inline __m128i FoldInto(__m128i lane, __m128i multipliers,
                                                          __m128i next) {
    const __m128i low = _mm_clmulepi64_si128(lane, multipliers, 0x00);
    const __m128i high = _mm_clmulepi64_si128(lane, multipliers, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

inline __m128i Load128(const uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// The CRC register (the inverted CRC) after `data`, a multiple of 16 bytes and at least 64.
__attribute__((target("pclmul"))) uint32_t FoldCrc(uint32_t reg, std::span<const uint8_t> data) {
    assert(data.size() >= 64 && data.size() % 16 == 0);
    const uint8_t* at = data.data();
    size_t left = data.size();
    __m128i lane0 = _mm_xor_si128(Load128(at), _mm_cvtsi32_si128(static_cast<int>(reg)));
    __m128i lane1 = Load128(at + 16);
    __m128i lane2 = Load128(at + 32);
    __m128i lane3 = Load128(at + 48);
    at += 64;
    left -= 64;
    const __m128i by512 = _mm_set_epi64x(kFold512High, kFold512Low);
    while (left >= 64) {
        lane0 = FoldInto(lane0, by512, Load128(at));
        lane1 = FoldInto(lane1, by512, Load128(at + 16));
        lane2 = FoldInto(lane2, by512, Load128(at + 32));
        lane3 = FoldInto(lane3, by512, Load128(at + 48));
        at += 64;
        left -= 64;
    }
    const __m128i by128 = _mm_set_epi64x(kFold128High, kFold128Low);
    __m128i value = FoldInto(lane0, by128, lane1);
    value = FoldInto(value, by128, lane2);
    value = FoldInto(value, by128, lane3);
    for (; left >= 16; at += 16, left -= 16) value = FoldInto(value, by128, Load128(at));

    // 128 bits to 64: the low half moved past the high one.
    const __m128i low32s = _mm_setr_epi32(-1, 0, -1, 0);
    value = _mm_xor_si128(_mm_srli_si128(value, 8), _mm_clmulepi64_si128(value, by128, 0x10));
    // 64 to 32 bits before the reduction, with its 32 spare bits at the bottom.
    value = _mm_xor_si128(
        _mm_srli_si128(value, 4),
        _mm_clmulepi64_si128(_mm_and_si128(value, low32s), _mm_set_epi64x(0, kFold64), 0x00));
    // Barrett: the quotient estimated by the reciprocal, and its multiple of P taken away.
    const __m128i barrett = _mm_set_epi64x(kBarrettQuotient, kReflectedPolynomial);
    __m128i multiple = _mm_clmulepi64_si128(_mm_and_si128(value, low32s), barrett, 0x10);
    multiple = _mm_clmulepi64_si128(_mm_and_si128(multiple, low32s), barrett, 0x00);
    value = _mm_xor_si128(value, multiple);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(value, 4)));
}

uint32_t Crc32Pclmul(uint32_t crc, std::span<const uint8_t> data) {
    if (data.size() < 64) return Crc32Zlib(crc, data);
    const size_t whole = data.size() & ~size_t{15};
    return Crc32Zlib(~FoldCrc(~crc, data.first(whole)), data.subspan(whole));
}

// Adler-32 in blocks of 32 bytes. A block adds its bytes to s1, and to s2 32 times the s1 it
// starts from plus its bytes weighted 32, 31, ..., 1.
constexpr uint32_t kAdlerBase = 65521;
constexpr size_t kAdlerBlock = 32;
// Runs of at most zlib's NMAX bytes (5552: the most after which s2 still fits 32 bits, from s1
// and s2 below the base) keep every 32-bit lane in range; the base is taken once a run.
constexpr size_t kAdlerRunBlocks = 5552 / kAdlerBlock;

__attribute__((target("ssse3"))) inline uint32_t SumOfLanes(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

__attribute__((target("ssse3"))) uint32_t Adler32Ssse3(uint32_t adler,
                                                       std::span<const uint8_t> data) {
    uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
    assert(s1 < kAdlerBase && s2 < kAdlerBase);
    const uint8_t* at = data.data();
    size_t blocks = data.size() / kAdlerBlock;
    const __m128i firstWeights =
        _mm_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17);
    const __m128i secondWeights =
        _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi16(1);
    while (blocks > 0) {
        const size_t run = std::min(blocks, kAdlerRunBlocks);
        blocks -= run;
        __m128i bytes = zero;     // the run's bytes so far
        __m128i earlier = zero;   // the sum, over its blocks, of the bytes before each block
        __m128i weighted = zero;  // each block's bytes weighted 32 to 1
        for (size_t i = 0; i < run; ++i, at += kAdlerBlock) {
            const __m128i first = Load128(at), second = Load128(at + 16);
            earlier = _mm_add_epi32(earlier, bytes);
            bytes = _mm_add_epi32(bytes, _mm_sad_epu8(first, zero));
            bytes = _mm_add_epi32(bytes, _mm_sad_epu8(second, zero));
            weighted = _mm_add_epi32(weighted,
                                     _mm_madd_epi16(_mm_maddubs_epi16(first, firstWeights), ones));
            weighted = _mm_add_epi32(
                weighted, _mm_madd_epi16(_mm_maddubs_epi16(second, secondWeights), ones));
        }
        const uint64_t newS2 =
            s2 + uint64_t{kAdlerBlock} * (s1 * run + SumOfLanes(earlier)) + SumOfLanes(weighted);
        s1 = static_cast<uint32_t>((s1 + uint64_t{SumOfLanes(bytes)}) % kAdlerBase);
        s2 = static_cast<uint32_t>(newS2 % kAdlerBase);
    }
    return Adler32Zlib((s2 << 16) | s1, data.last(data.size() % kAdlerBlock));
}

#endif  // VELBRIN_X86_KERNELS

}  // namespace

const std::vector<ChecksumKernel>& Crc32Kernels() {
    static const std::vector<ChecksumKernel> kernels = [] {
        std::vector<ChecksumKernel> list{{"zlib", Crc32Zlib}};
#if VELBRIN_X86_KERNELS
        __builtin_cpu_init();
        if (__builtin_cpu_supports("pclmul")) list.push_back({"pclmul", Crc32Pclmul});
#endif
        return list;
    }();
    return kernels;
}

const std::vector<ChecksumKernel>& Adler32Kernels() {
    static const std::vector<ChecksumKernel> kernels = [] {
        std::vector<ChecksumKernel> list{{"zlib", Adler32Zlib}};
#if VELBRIN_X86_KERNELS
        __builtin_cpu_init();
        if (__builtin_cpu_supports("ssse3")) list.push_back({"ssse3", Adler32Ssse3});
#endif
        return list;
    }();
    return kernels;
}

uint32_t Crc32(uint32_t crc, std::span<const uint8_t> data) {
    static const auto run = Crc32Kernels().back().run;
    return run(crc, data);
}

uint32_t Adler32(uint32_t adler, std::span<const uint8_t> data) {
    static const auto run = Adler32Kernels().back().run;
    return run(adler, data);
}

}  // namespace velbrin
