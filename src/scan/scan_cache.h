#pragma once
// The verdict cache for one scan: opened when the request asks for it, asked before each file
// is tested, and summed up at the end.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "item_verdict.h"
#include "scan_plan.h"
#include "scan_request.h"
#include "verdict_cache.h"

namespace velbrin::scan {

// Whether a verdict says something about the file's bytes, and may be kept for the next run.
// A failure of the reading (a file that could not be opened, a read the system failed part-way,
// memory that ran out) says nothing about them: such a file is tested again next time.
bool VerdictIsLasting(const Verdict& verdict);

// The cache file the request names, absolute (the current directory of the caller may change);
// empty when no cache is asked for, or when there is no home folder to keep it in.
std::string CacheFileFor(const CacheRequest& request);

// What the cache did in one scan.
struct CacheStats {
    size_t tested = 0;     // files tested
    size_t fromCache = 0;  // verdicts taken from the cache
    size_t stored = 0;     // verdicts stored
    size_t tooFresh = 0;   // files changed too recently to store
    std::optional<size_t> pruned;
};

// The --stats line: "6 files: 2 tested, 4 from the cache, 2 verdicts stored".
std::string StatsLine(const CacheStats& stats, size_t files);

class ScanCache {
public:
    // Opens `file` when the request asks for the cache. `directory` makes the paths of FILE
    // arguments absolute.
    ScanCache(const CacheRequest& request, const TestSettings& settings, const std::string& file,
              std::string directory);
    ~ScanCache();

    // The item's verdict: the stored one when the cache has it for the file as it is now, else
    // the tests' (then stored). Thread-safe.
    Verdict Test(const ScanItem& item);

    // Why the cache is not used, once: for the thread that writes to stderr, which may have a
    // progress line to take away first. Trouble met on a worker waits here.
    std::optional<std::string> TakeTrouble();

    // Writes what waits and, with --prune, removes the entries of files that are gone.
    void Finish();

    // What the cache did; complete once Finish has run.
    CacheStats Stats() const;

private:
    void NoteTrouble(const std::string& text);

    bool prune_;
    TestSettings settings_;
    std::string directory_;
    TestMode mode_;
    std::unique_ptr<VerdictCache> cache_;
    std::atomic<size_t> tested_{0};
    std::atomic<size_t> fromCache_{0};
    CacheCounters counters_;
    std::optional<size_t> pruned_;
    std::mutex troubleMutex_;
    std::optional<std::string> trouble_;
};

}  // namespace velbrin::scan
