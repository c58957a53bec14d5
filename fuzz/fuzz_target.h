#pragma once
// What every fuzz target shares: libFuzzer's entry point, and a check that holds in every build.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// An invariant the target checks on every input. Unlike assert it stays on whatever NDEBUG says,
// so that the plain replay tests check it too; a broken one aborts, which the fuzzer reports.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)
