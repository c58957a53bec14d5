// A helper for bench/cache.sh: fills a verdict cache with many entries through the cache's own
// interface, and times how long opening it takes.
//
//   velbrin_cache_bench fill FILE COUNT    stores COUNT entries, 1,000 a directory
//   velbrin_cache_bench open FILE [RUNS]   opens the cache RUNS times (default 11) and prints the
//                                          median and the slowest opening, in milliseconds
//   velbrin_cache_bench check FILE [RUNS]  the same, with every page checked on opening

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cache/verdict_cache.h"

namespace {

using Clock = std::chrono::steady_clock;

// The rules of a build that makes no verdicts; the entries only need to be found.
constexpr const char* kRules = "bench";

velbrin::CacheSettings Settings(size_t batchSize, bool checkWholeFile = false) {
    velbrin::CacheSettings settings;
    settings.checkWholeFile = checkWholeFile;
    settings.rulesVersion = kRules;
    settings.batchSize = batchSize;
    settings.onTrouble = [](const std::string& reason) {
        std::fprintf(stderr, "velbrin_cache_bench: %s\n", reason.c_str());
        std::exit(1);
    };
    return settings;
}

int Fill(const std::string& file, long count) {
    velbrin::VerdictCache cache(file, Settings(50000));
    velbrin::VerdictKey key;
    key.maxMemory = 1L << 30;
    // Stamped long after the last change, as a settled collection is.
    key.stamp = {.device = 2049,
                 .inode = 0,
                 .size = 2500,
                 .modifiedNs = 1'700'000'000'000'000'000,
                 .changedNs = 1'700'000'000'000'000'000,
                 .readAtNs = 1'800'000'000'000'000'000};
    const velbrin::StoredVerdict good{true, "", std::nullopt};
    char path[64];
    for (long i = 0; i < count; ++i) {
        std::snprintf(path, sizeof path, "/srv/photos/set/%04ld/p%07ld.jpg", i / 1000, i);
        key.path = path;
        key.testedName = key.path.substr(key.path.rfind('/') + 1);
        key.stamp.inode = static_cast<uint64_t>(1000 + i);
        cache.Store(key, good);
    }
    cache.Flush();
    return 0;
}

int Open(const std::string& file, int runs, bool checkWholeFile) {
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        velbrin::VerdictCache cache(file, Settings(512, checkWholeFile));
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("%.2f %.2f\n", times[times.size() / 2], times.back());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 2 ? argv[1] : "";
    if (mode == "fill" && argc == 4) return Fill(argv[2], std::atol(argv[3]));
    if ((mode == "open" || mode == "check") && (argc == 3 || argc == 4)) {
        return Open(argv[2], argc == 4 ? std::max(1, std::atoi(argv[3])) : 11, mode == "check");
    }
    std::fprintf(stderr,
                 "usage: velbrin_cache_bench fill FILE COUNT\n"
                 "       velbrin_cache_bench open FILE [RUNS]\n"
                 "       velbrin_cache_bench check FILE [RUNS]\n");
    return 2;
}
