#pragma once
// The verdict cache: each tested file's verdict kept in one SQLite file, so that a rescan of an
// unchanged file costs a stat and a lookup instead of a decode.
//
// A stored verdict is used only when everything that could change it is the same as when it was
// stored: the file's absolute path, device, inode, size, modification and change times (in
// nanoseconds; the change time catches a file rewritten with its old modification time put
// back), the test mode, the memory cap, the name the tests get and the version of the rules.
// Any trouble with the cache file (corrupt, truncated, read-only, full disk, someone else's
// database) turns the cache off for the rest of the run and is reported once; the caller then
// tests every file, so the cache can cost time but never a wrong verdict.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velbrin {

// What stat says about a file, and when it was asked.
struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0;  // st_mtim
    int64_t changedNs = 0;   // st_ctim
    int64_t readAtNs = 0;    // the wall clock just before the stat
};

// Reads the stamp of the file `path` names, following symbolic links as opening the file does.
// False when it cannot be read or is not a plain file (a FIFO or a device has no lasting verdict).
bool ReadFileStamp(const std::string& path, FileStamp& stamp);
// The same for `name` in the directory open as `directory` (a descriptor; AT_FDCWD for the
// current one): no path is looked up again from the root.
bool ReadFileStampAt(int directory, const char* name, FileStamp& stamp);

// The three ways velbrin-scan can test a file.
enum class TestMode : int { kDefault = 0, kStrict = 1, kLoadOnly = 2, kThorough = 3 };

struct VerdictKey {
    std::string path;  // absolute
    FileStamp stamp;
    TestMode mode = TestMode::kDefault;
    long maxMemory = 0;
    std::string testedName;  // the name as listed; the tests get its upper case
};

// How much of a failed picture survives: `intact` of `total` rows (unit 0) or frames (unit 1).
struct StoredIntact {
    uint64_t intact = 0;
    uint64_t total = 0;
    int unit = 0;
    bool operator==(const StoredIntact&) const = default;
};

// A failure that is not damage, as the cache keeps it.
enum class StoredOutcome { kSuspicious, kNotChecked };

struct StoredVerdict {
    bool good = true;
    std::string error;                  // empty when good
    std::optional<std::string> detail;  // more words about the failure, when there are any
    std::optional<StoredIntact> intact = std::nullopt;  // where the tests knew it
    // A failure that is not damage: suspicious or not checked (an unreadable file's verdict is
    // never stored). Nothing: good or damaged, as `good` says.
    std::optional<StoredOutcome> outcome = std::nullopt;
};

struct CacheSettings {
    // The version of the verdict rules: a verdict stored under another one is never used.
    std::string rulesVersion;
    // Look nothing up; store every verdict afresh. The whole file is checked on opening, too.
    bool refresh = false;
    // Check every page of the file on opening (SQLite's quick_check), as is done anyway when a
    // process left it without closing it. Otherwise opening costs the same for any number of
    // entries: each entry's checksum guards what is taken from it, and SQLite reports the pages
    // it cannot read when a lookup meets them.
    bool checkWholeFile = false;
    // Told, at most once, why the cache stopped being used (SQLite's or the system's words).
    std::function<void(const std::string& reason)> onTrouble;
    // Verdicts are written in one transaction per batch: when this many are waiting, or when the
    // oldest has waited this long.
    size_t batchSize = 512;
    std::chrono::milliseconds batchAge{2000};
    // How long a writer waits for another process's transaction to end.
    std::chrono::milliseconds busyTimeout{30000};
};

// A file changed this shortly before it was stamped could change again within the same tick of
// the file system's clock without its stamp showing it; its verdict is not stored.
inline constexpr int64_t kFreshChangeNs = 1'000'000'000;

struct CacheCounters {
    size_t found = 0;          // lookups answered from the cache
    size_t stored = 0;         // verdicts written
    size_t tooFresh = 0;       // verdicts not stored: the file had changed just before
    size_t readerFetches = 0;  // directories fetched through a read connection of their own
};

// Some of the names of a directory's files, in byte order: from `from` on (all when empty) and
// before `to` (to the last when empty).
struct NameRange {
    std::string from;
    std::string to;
};

// The entries stored for the files directly in one directory (those of a range of names, or all),
// under one test mode, memory cap and the current rules: fetched with one query, asked per file
// through VerdictCache::Find, by any number of threads at once.
class DirectoryEntries {
public:
    DirectoryEntries() = default;
    // The entries fetched.
    size_t Size() const { return entries_.size(); }

    // Where one of the entries' texts is in texts_: the bytes of all are kept in one string, so
    // that a directory's entries cost no allocation apiece.
    struct Text {
        size_t at = 0;
        size_t size = 0;
    };

    // An entry's fields as stored, checked only when a key asks for it.
    struct Entry {
        Text name;  // in the directory
        Text testedName;
        FileStamp stamp;  // readAtNs unused
        int64_t good = 1;
        Text error;
        std::optional<Text> detail;
        std::optional<StoredIntact> intact;
        int64_t checksum = 0;
    };

private:
    friend class VerdictCache;
    bool fetched_ = false;  // false: every key is looked up on its own
    std::string prefix_;    // the directory's absolute path, ending in "/"
    std::string from_;      // the names fetched, as NameRange gives them
    std::string to_;
    TestMode mode_ = TestMode::kDefault;
    long maxMemory_ = 0;
    // By the name in the directory, in byte order (the order the query gives them in), found by
    // a binary search with a view of the name; the same name under other tested names is rare.
    std::vector<Entry> entries_;
    std::string texts_;
    std::string_view View(Text text) const {
        return std::string_view(texts_).substr(text.at, text.size);
    }
    // Whether key is of the directory, names, mode and memory cap fetched, to be found among
    // them.
    bool Covers(const VerdictKey& key) const;
    // The entry of key's name and tested name, or none; key is covered.
    const Entry* Match(const VerdictKey& key) const;
    Text Keep(std::string_view bytes) {
        Text text{texts_.size(), bytes.size()};
        texts_.append(bytes);
        return text;
    }
    // The entry checksum's state after the prefix, for each length of the entries' paths (the
    // path's length goes in first): worked out once a length as they are fetched, so that the
    // lookups need not hash the prefix for every file.
    std::vector<std::pair<size_t, uint64_t>> pathStarts_;
};

// One cache file in use by one process. Find and Store may be called from any thread; they are
// serialized inside, and one connection does all the writing and the single lookups. The entries
// of directories are fetched through connections of their own, one for each thread fetching at
// once.
class VerdictCache {
public:
    // Opens `file`, creating it (mode 0600) and any missing folder above it (mode 0700). Never
    // raises for trouble with the file: the cache is then off, and settings.onTrouble is told.
    VerdictCache(std::string file, CacheSettings settings);
    // Writes what is still waiting.
    ~VerdictCache();
    VerdictCache(const VerdictCache&) = delete;
    VerdictCache& operator=(const VerdictCache&) = delete;

    // Whether the cache is in use: opened and no trouble since.
    bool Active() const;

    // The stored verdict when every part of the key matches and the entry is intact.
    std::optional<StoredVerdict> Find(const VerdictKey& key);

    // The entries of the files directly in `directory` (absolute) for this mode and memory cap,
    // in one query: a scan that lists a directory asks for them once and then looks up each
    // file with the Find below. Empty when the cache is not in use or refreshes. `expected`,
    // the number of files the caller listed there, only sets room aside; `names` limits them to
    // a range of names, so that several threads can share a large directory. Threads call it
    // at once without waiting for one another.
    DirectoryEntries FindDirectory(const std::string& directory, TestMode mode, long maxMemory,
                                   size_t expected = 0, const NameRange& names = {});

    // Opens a connection for FindDirectory ahead of its first call, for a thread that will
    // fetch directories: opening one takes a few milliseconds, which the thread can spend
    // while the listing goes on. Nothing when the cache is not in use.
    void AddReader();

    // The same answer as Find(key), from entries fetched before: the stored verdict when every
    // part of the key matches and the entry is intact. A key of another directory, mode or
    // memory cap, or a name outside the range fetched, is looked up on its own.
    std::optional<StoredVerdict> Find(const DirectoryEntries& entries, const VerdictKey& key);

    // Keeps the verdict for the key, replacing what was stored for the same path, mode, memory
    // cap and name. Written with the next batch.
    void Store(const VerdictKey& key, const StoredVerdict& verdict);

    // Writes what is waiting now.
    void Flush();

    // Removes the entries of files that no longer exist (anywhere, not only in one directory) and
    // those stored under other rules versions. Returns how many went.
    size_t Prune();

    CacheCounters Counters() const;

    // $XDG_CACHE_HOME/velbrin/verdicts.sqlite, else ~/.cache/velbrin/verdicts.sqlite (HOME, else
    // the user database's home); empty when there is no home to use.
    static std::string DefaultFile();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace velbrin
