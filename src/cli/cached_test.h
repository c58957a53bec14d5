#pragma once
// Where velbrin-scan asks the verdict cache before testing a file, and keeps what it tested.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "file_test.h"
#include "plan.h"
#include "verdict_cache.h"

namespace velbrin::cli {

// Whether a verdict says something about the file's bytes, and may be kept for the next run.
// A file that could not be opened (another process writing it, no permission, no descriptor
// left) or memory that ran out says nothing about the file: such a failure is tested again.
bool VerdictIsLasting(const Verdict& verdict);

class CachingTester {
public:
    // cache may be null: every file is then tested. `directory` makes the paths of FILE
    // arguments absolute.
    CachingTester(VerdictCache* cache, const TestSettings& settings, std::string directory);

    // The item's verdict: the stored one when the cache has it for the file as it is now, else
    // the tests' (then stored). Thread-safe.
    Verdict Test(const ScanItem& item);

    size_t Tested() const { return tested_; }
    size_t FromCache() const { return fromCache_; }

private:
    VerdictCache* cache_;
    TestSettings settings_;
    std::string directory_;
    TestMode mode_;
    std::atomic<size_t> tested_{0};
    std::atomic<size_t> fromCache_{0};
};

// The cache's one report of trouble: noted on whichever thread met it, printed by the thread
// that writes to the terminal.
class TroubleNote {
public:
    void Note(const std::string& text);
    // The text noted, once.
    std::optional<std::string> Take();

private:
    std::mutex mutex_;
    std::optional<std::string> text_;
};

}  // namespace velbrin::cli
