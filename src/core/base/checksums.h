#pragma once
// The two checksums of zlib's formats, computed with the processor's vector instructions where it
// has them: the CRC-32 of every PNG chunk and the Adler-32 of a zlib stream's inflated bytes. On
// a large picture zlib's own functions cost a tenth of the whole check, these a fortieth.

#include <cstdint>
#include <span>
#include <vector>

namespace velbrin {

// zlib's crc32(crc, data): the CRC-32 of the gzip polynomial, continued from `crc` (0 to start).
uint32_t Crc32(uint32_t crc, std::span<const uint8_t> data);
// zlib's adler32(adler, data): the Adler-32, continued from `adler` (1 to start), a value this
// function or zlib returned (each half below 65521).
uint32_t Adler32(uint32_t adler, std::span<const uint8_t> data);

// One way of computing a checksum, for the tests that hold every way against zlib.
struct ChecksumKernel {
    const char* name;
    uint32_t (*run)(uint32_t start, std::span<const uint8_t> data);
};
// The ways this processor can run, zlib's own first; Crc32 and Adler32 use the last.
const std::vector<ChecksumKernel>& Crc32Kernels();
const std::vector<ChecksumKernel>& Adler32Kernels();

}  // namespace velbrin
