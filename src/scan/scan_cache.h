#pragma once
// The verdict cache for one scan: opened when the request asks for it, asked before each file
// is tested, and summed up at the end.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cache/verdict_cache.h"
#include "check/ordered_pool.h"
#include "scan/item_verdict.h"
#include "scan/scan_plan.h"
#include "scan/scan_request.h"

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
    // Uses `file` when the request asks for the cache; Open opens it.
    ScanCache(const CacheRequest& request, const TestSettings& settings, std::string file);
    ~ScanCache();

    // Opens the file, the first time. Before any other call but TakeListed, which opens it too
    // (so that a scan that lists nothing never creates it).
    void Open();

    // The directory that makes the paths of FILE arguments absolute. Before any Test.
    void SetDirectory(std::string directory);

    // How many threads look up listed directories at once (at least 1, the default). Before
    // the first TakeListed.
    void SetLookupThreads(int threads);

    // When the cache file is there already (a rescan): starts the lookups' threads before the
    // listing, which open the cache and their connections to it while the listing goes on, and
    // fetch the entries of `directory` then, when one is given: the directory the listing
    // begins with, absolute and named as the listing will name it. Otherwise the first
    // directory listed starts them. Before the first TakeListed.
    void StartLookups(const std::string& directory = {});

    // Looks in the cache for the files just listed in one directory, as the listing's
    // directoryListed hook is told of them: one query for the directory, and a stat of each file
    // by its name in it (through a descriptor of its own). One of the cache's lookup threads does
    // it while the listing goes on to the next directory. On the listing's thread, before any Test.
    void TakeListed(const std::string& directory, int fd, const std::vector<ScanItem>& items,
                    size_t first);

    // Once the listing is over: waits for the lookups, and gives the verdicts they found, by item
    // index. The items looked at are then tested (LookedUp) without another look into the cache.
    KnownVerdicts FinishListing();

    // Whether the lookups looked for item `index` in the cache (and did not find it). After
    // FinishListing.
    bool LookedUp(size_t index) const { return index < lookedUp_.size() && lookedUp_[index]; }

    // The item's verdict: the stored one when the cache has it for the file as it is now (not
    // asked when lookUp is false), else the tests' (then stored). Thread-safe.
    Verdict Test(const ScanItem& item, bool lookUp = true);

    // Why the cache is not used, once: for the thread that writes to stderr, which may have a
    // progress line to take away first. Trouble met on a worker waits here.
    std::optional<std::string> TakeTrouble();

    // Writes what waits and, with --prune, removes the entries of files that are gone.
    void Finish();

    // What the cache did; complete once Finish has run.
    CacheStats Stats() const;

private:
    // The entries of the directory the listing begins with, fetched while it reads it.
    struct Prefetched {
        std::string prefix;  // absolute, ending in "/"
        std::mutex mutex;
        std::condition_variable done;
        bool fetched = false;  // entries as they will stay
        bool failed = false;   // none could be fetched (no memory): the workers look files up
        DirectoryEntries entries;
    };

    // The files of one listed directory, or a part of them, waiting to be looked up; or the
    // fetching of the entries of the directory the listing begins with.
    struct ListedDirectory {
        std::string prefix;  // absolute, ending in "/"
        NameRange names;     // the part's range of names, in byte order; empty for all
        int fd = -1;         // a descriptor of the lookups' own
        std::vector<std::pair<size_t, std::string>> files;  // item index, name in the directory
        // The directory's entries fetched before its listing was over, shared by its parts; or
        // none. With no files: the fetching itself.
        std::shared_ptr<Prefetched> prefetched;
    };

    void OpenNow();
    void NoteTrouble(const std::string& text);
    // A directory of many files in parts, each of a range of names, for as many threads to look
    // up at once; a directory of fewer files as it is.
    std::vector<ListedDirectory> Split(ListedDirectory listed) const;
    // A lookups' thread: the listed directories in turn, until the listing is over.
    void LookUpListed();
    void LookUp(const ListedDirectory& directory);
    void Prefetch(Prefetched& prefetched);

    CacheRequest request_;
    std::string file_;
    std::once_flag opened_;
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
    // Shared by the listing's thread and the lookups' until FinishListing.
    std::mutex listedMutex_;
    std::condition_variable listedChanged_;  // a directory waits, or the listing is over
    std::condition_variable listedTaken_;    // a directory no longer waits
    std::deque<ListedDirectory> listed_;
    bool listingOver_ = false;
    int lookupThreads_ = 1;
    std::vector<std::thread> lookups_;
    std::shared_ptr<Prefetched> prefetched_;  // set before the listing begins
    std::atomic<bool> lookupsFailed_{false};
    // Written by the lookups' threads, a directory at a time under knownMutex_; read once they
    // have ended.
    std::mutex knownMutex_;
    KnownVerdicts known_;
    std::vector<bool> lookedUp_;
};

}  // namespace velbrin::scan
