#include "scan/scan_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/errors.h"
#include "base/platform.h"
#include "check/rules_version.h"

namespace velbrin::scan {

namespace {

// A name for stderr with its control characters written as \xHH, so that it cannot steer the
// terminal or break the line.
std::string Printable(const std::string& name) {
    std::string text;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            static const char kHex[] = "0123456789abcdef";
            text += std::string("\\x") + kHex[byte >> 4] + kHex[byte & 15];
        } else {
            text += c;
        }
    }
    return text;
}

// A verdict as the cache keeps it, and back. The structured bindings list every field of a
// Verdict: one added there stops the build here until the cache keeps it too, so that a verdict
// from the cache can never print less than a fresh one.
StoredVerdict ToStored(const Verdict& verdict) {
    const auto& [good, error, detail, intact, lasting, outcome] = verdict;
    static_cast<void>(lasting);  // only lasting verdicts are stored
    std::optional<StoredIntact> part;
    if (intact) part = StoredIntact{intact->intact, intact->total, static_cast<int>(intact->unit)};
    std::optional<StoredOutcome> kept;
    const Outcome kind = OutcomeOf(verdict);
    if (kind == Outcome::kSuspicious) kept = StoredOutcome::kSuspicious;
    if (kind == Outcome::kNotChecked) kept = StoredOutcome::kNotChecked;
    static_cast<void>(outcome);  // told by OutcomeOf
    return {good, error, detail.empty() ? std::nullopt : std::optional<std::string>(detail), part,
            kept};
}

Verdict FromStored(StoredVerdict stored) {
    Verdict verdict;
    auto& [good, error, detail, intact, lasting, outcome] = verdict;
    lasting = true;
    good = stored.good;
    outcome = stored.good                                    ? Outcome::kGood
              : stored.outcome == StoredOutcome::kSuspicious ? Outcome::kSuspicious
              : stored.outcome == StoredOutcome::kNotChecked ? Outcome::kNotChecked
                                                             : Outcome::kDamaged;
    error = std::move(stored.error);
    if (stored.detail) detail = std::move(*stored.detail);
    if (stored.intact && stored.intact->unit >= 0 && stored.intact->unit <= 1) {
        intact = IntactPart{stored.intact->intact, stored.intact->total,
                            static_cast<IntactPart::Unit>(stored.intact->unit)};
    }
    return verdict;
}

}  // namespace

bool VerdictIsLasting(const Verdict& verdict) {
    return verdict.good || (verdict.lasting && OutcomeOf(verdict) != Outcome::kUnreadable);
}

std::string CacheFileFor(const CacheRequest& request) {
    if (!request.use) return {};
    std::string file = request.file.empty() ? VerdictCache::DefaultFile() : request.file;
    if (!file.empty() && file[0] != '/') {
        try {
            file = platform::CurrentDirectory() + "/" + file;
        } catch (const std::exception&) {
            file.clear();
        }
    }
    return file;
}

ScanCache::ScanCache(const CacheRequest& request, const TestSettings& settings, std::string file)
    : request_(request),
      file_(std::move(file)),
      settings_(settings),
      mode_(settings.loadOnly                    ? TestMode::kLoadOnly
            : settings.rules == Rules::kThorough ? TestMode::kThorough
            : settings.strict                    ? TestMode::kStrict
                                                 : TestMode::kDefault) {}

void ScanCache::SetDirectory(std::string directory) { directory_ = std::move(directory); }

void ScanCache::SetLookupThreads(int threads) { lookupThreads_ = std::max(threads, 1); }

void ScanCache::Open() {
    std::call_once(opened_, [this] { OpenNow(); });
}

void ScanCache::OpenNow() {
    const CacheRequest& request = request_;
    const std::string& file = file_;
    if (!request.use) return;
    if (file.empty()) {
        NoteTrouble("no home folder for the verdict cache; the scan goes on without it");
        return;
    }
    CacheSettings cacheSettings;
    cacheSettings.rulesVersion = VerdictRulesVersion(RulesApplied(settings_));
    cacheSettings.refresh = request.refresh;
    cacheSettings.onTrouble = [this, file](const std::string& reason) {
        NoteTrouble("verdict cache " + Printable(file) + ": " + Printable(reason) +
                    "; the scan goes on without it");
    };
    cache_ = std::make_unique<VerdictCache>(file, cacheSettings);
}

ScanCache::~ScanCache() { FinishListing(); }

void ScanCache::StartLookups(const std::string& directory) {
    struct stat st {};
    if (!request_.use || file_.empty() || ::stat(file_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return;
    }
    const std::lock_guard<std::mutex> lock(listedMutex_);
    if (!directory.empty() && directory[0] == '/') {
        // The first job a thread takes.
        prefetched_ = std::make_shared<Prefetched>();
        prefetched_->prefix = directory.back() == '/' ? directory : directory + "/";
        ListedDirectory fetch;
        fetch.prefix = prefetched_->prefix;
        fetch.prefetched = prefetched_;
        listed_.push_back(std::move(fetch));
    }
    while (lookups_.size() < static_cast<size_t>(lookupThreads_)) {
        try {
            lookups_.emplace_back([this] { LookUpListed(); });
        } catch (const std::system_error&) {
            break;  // those running, or the first directory listed, start what is missing
        }
    }
}

void ScanCache::TakeListed(const std::string& directory, int fd, const std::vector<ScanItem>& items,
                           size_t first) {
    Open();
    if (cache_ == nullptr || !cache_->Active() || first >= items.size() || directory.empty() ||
        directory[0] != '/') {
        return;
    }
    ListedDirectory listed;
    listed.prefix = directory.back() == '/' ? directory : directory + "/";
    listed.files.reserve(items.size() - first);
    for (size_t i = first; i < items.size(); ++i) {
        const ScanItem& item = items[i];
        // Only a file named by its name in the directory is stamped relative to it; any other
        // is left to Test.
        if (item.path.size() == listed.prefix.size() + item.listed.size() &&
            item.path.compare(0, listed.prefix.size(), listed.prefix) == 0 &&
            item.path.compare(listed.prefix.size(), std::string::npos, item.listed) == 0) {
            listed.files.emplace_back(i, item.listed);
        }
    }
    if (listed.files.empty()) return;
    if (prefetched_ != nullptr && prefetched_->prefix == listed.prefix) {
        listed.prefetched = prefetched_;
    }
    std::vector<ListedDirectory> parts = Split(std::move(listed));
    {
        std::unique_lock<std::mutex> lock(listedMutex_);
        for (ListedDirectory& part : parts) {
            // Each directory waiting holds a descriptor: the listing waits rather than let them
            // pile up and leave it none of its own.
            constexpr size_t kMostWaiting = 16;
            listedTaken_.wait(lock, [&] { return listed_.size() < kMostWaiting; });
            // A descriptor of a new opening: the threads that look up the parts of a directory
            // would all count their uses of one.
            part.fd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (part.fd < 0) part.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (part.fd < 0) break;
            // The threads start with the first directory: one more while others wait for them.
            if (lookups_.size() < static_cast<size_t>(lookupThreads_) &&
                listed_.size() >= lookups_.size()) {
                try {
                    lookups_.emplace_back([this] { LookUpListed(); });
                } catch (const std::system_error&) {
                    // No thread to be had: those running take it, or else the workers look these
                    // files up.
                    if (lookups_.empty()) {
                        ::close(part.fd);
                        break;
                    }
                }
            }
            listed_.push_back(std::move(part));
            listedChanged_.notify_one();
        }
    }
}

std::vector<ScanCache::ListedDirectory> ScanCache::Split(ListedDirectory listed) const {
    std::vector<ListedDirectory> parts;
    // A part's files make up for the hand-off it costs, and for its own query unless the
    // directory's entries are fetched already.
    const size_t leastFiles = listed.prefetched != nullptr ? 512 : 2048;
    const size_t count =
        std::min(static_cast<size_t>(lookupThreads_), listed.files.size() / leastFiles);
    if (count <= 1) {
        parts.push_back(std::move(listed));
        return parts;
    }
    // With the entries fetched already, the parts only share out the stamping of the files: runs
    // of them in the listing's order.
    if (listed.prefetched != nullptr) {
        parts.resize(count);
        for (size_t i = 0; i < count; ++i) {
            parts[i].prefix = listed.prefix;
            parts[i].prefetched = listed.prefetched;
            const auto from = static_cast<std::ptrdiff_t>(i * listed.files.size() / count);
            const auto to = static_cast<std::ptrdiff_t>((i + 1) * listed.files.size() / count);
            parts[i].files.assign(std::make_move_iterator(listed.files.begin() + from),
                                  std::make_move_iterator(listed.files.begin() + to));
        }
        return parts;
    }
    // The names at even steps of the listing's order, in byte order, bound the parts' ranges:
    // about as many files in each unless the listing's order and the bytes' differ much.
    std::vector<std::string> bounds;
    for (size_t i = 1; i < count; ++i) {
        bounds.push_back(listed.files[i * listed.files.size() / count].second);
    }
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    parts.resize(bounds.size() + 1);
    for (size_t i = 0; i < parts.size(); ++i) {
        parts[i].prefix = listed.prefix;
        if (i > 0) parts[i].names.from = bounds[i - 1];
        if (i < bounds.size()) parts[i].names.to = bounds[i];
        parts[i].files.reserve(listed.files.size() / parts.size() + 1);
    }
    for (auto& file : listed.files) {
        const auto part =
            std::upper_bound(bounds.begin(), bounds.end(), file.second) - bounds.begin();
        parts[static_cast<size_t>(part)].files.push_back(std::move(file));
    }
    return parts;
}

KnownVerdicts ScanCache::FinishListing() {
    {
        const std::lock_guard<std::mutex> lock(listedMutex_);
        listingOver_ = true;
    }
    listedChanged_.notify_all();
    for (std::thread& thread : lookups_) thread.join();
    lookups_.clear();
    return std::move(known_);
}

void ScanCache::LookUpListed() {
    // The cache opened, and a connection of this thread's own, while the listing goes on.
    try {
        Open();
        // A directory whose entries are fetched before it is listed needs no more of them.
        if (cache_ != nullptr && prefetched_ == nullptr) cache_->AddReader();
    } catch (const std::exception&) {
        // Out of memory, most likely: the first directory tells.
    }
    for (;;) {
        ListedDirectory next;
        {
            std::unique_lock<std::mutex> lock(listedMutex_);
            listedChanged_.wait(lock, [&] { return listingOver_ || !listed_.empty(); });
            if (listed_.empty()) return;
            next = std::move(listed_.front());
            listed_.pop_front();
        }
        listedTaken_.notify_one();
        if (next.prefetched != nullptr && next.files.empty()) {
            Prefetch(*next.prefetched);
            continue;
        }
        try {
            if (!lookupsFailed_) LookUp(next);
        } catch (const std::exception&) {
            // Out of memory, most likely: the workers look up what is left.
            lookupsFailed_ = true;
        }
        ::close(next.fd);
    }
}

void ScanCache::Prefetch(Prefetched& prefetched) {
    DirectoryEntries entries;
    bool failed = lookupsFailed_;
    try {
        if (cache_ != nullptr && !failed) {
            entries =
                cache_->FindDirectory(prefetched.prefix, mode_, settings_.limits.maxMemoryToUse);
        }
    } catch (const std::exception&) {
        // Out of memory, most likely: the parts waiting for these leave their files to the
        // workers, which look each up.
        entries = {};
        failed = true;
    }
    {
        const std::lock_guard<std::mutex> lock(prefetched.mutex);
        prefetched.entries = std::move(entries);
        prefetched.failed = failed;
        prefetched.fetched = true;
    }
    prefetched.done.notify_all();
}

void ScanCache::LookUp(const ListedDirectory& directory) {
    DirectoryEntries own;
    const DirectoryEntries* fetched = &own;
    if (directory.prefetched != nullptr) {
        Prefetched& prefetched = *directory.prefetched;
        std::unique_lock<std::mutex> lock(prefetched.mutex);
        prefetched.done.wait(lock, [&] { return prefetched.fetched; });
        if (prefetched.failed) return;
        fetched = &prefetched.entries;
    } else {
        own = cache_->FindDirectory(directory.prefix, mode_, settings_.limits.maxMemoryToUse,
                                    directory.files.size(), directory.names);
    }
    const DirectoryEntries& entries = *fetched;
    if (!cache_->Active()) return;
    VerdictKey key;
    key.mode = mode_;
    key.maxMemory = settings_.limits.maxMemoryToUse;
    std::vector<std::pair<size_t, Verdict>> found;
    // Nothing stored for the directory: nothing to stamp the files for.
    if (entries.Size() > 0) {
        found.reserve(std::min(entries.Size(), directory.files.size()));
        for (const auto& [index, name] : directory.files) {
            key.path.assign(directory.prefix).append(name);
            key.testedName = name;
            if (!ReadFileStampAt(directory.fd, name.c_str(), key.stamp)) continue;
            if (std::optional<StoredVerdict> stored = cache_->Find(entries, key)) {
                found.emplace_back(index, FromStored(std::move(*stored)));
            }
        }
    }
    fromCache_ += found.size();
    // The directory's items, each at its index: the order in which the threads get here does not
    // matter.
    const std::lock_guard<std::mutex> lock(knownMutex_);
    const size_t last = directory.files.back().first;
    if (lookedUp_.size() <= last) lookedUp_.resize(last + 1);
    for (const auto& file : directory.files) lookedUp_[file.first] = true;
    for (auto& [index, verdict] : found) known_.Set(index, std::move(verdict));
}

Verdict ScanCache::Test(const ScanItem& item, bool lookUp) {
    VerdictKey key;
    bool cached = cache_ != nullptr && cache_->Active();
    if (cached) {
        if (!item.path.empty() && item.path[0] == '/') {
            key.path = item.path;
        } else {
            cached = !directory_.empty() && directory_[0] == '/';
            key.path = directory_ + (directory_.back() == '/' ? "" : "/") + item.path;
        }
        // Stamped before the test reads the file: a change during the test then leaves a
        // stamp that no longer matches, never a verdict under the new stamp.
        cached = cached && ReadFileStamp(item.path, key.stamp);
        key.mode = mode_;
        key.maxMemory = settings_.limits.maxMemoryToUse;
        key.testedName = item.listed;
    }
    if (cached && lookUp) {
        if (std::optional<StoredVerdict> found = cache_->Find(key)) {
            ++fromCache_;
            return FromStored(std::move(*found));
        }
    }
    Verdict verdict = TestItem(item, settings_);
    ++tested_;
    if (cached && VerdictIsLasting(verdict)) {
        cache_->Store(key, ToStored(verdict));
    }
    return verdict;
}

void ScanCache::Finish() {
    if (!cache_) return;
    if (request_.prune) pruned_ = cache_->Prune();
    cache_->Flush();
    counters_ = cache_->Counters();
    cache_.reset();
}

CacheStats ScanCache::Stats() const {
    CacheStats stats;
    stats.tested = tested_;
    stats.fromCache = fromCache_;
    stats.stored = counters_.stored;
    stats.tooFresh = counters_.tooFresh;
    stats.pruned = pruned_;
    return stats;
}

std::string StatsLine(const CacheStats& stats, size_t files) {
    std::string line = std::to_string(files) + " files: " + std::to_string(stats.tested) +
                       " tested, " + std::to_string(stats.fromCache) + " from the cache, " +
                       std::to_string(stats.stored) + " verdicts stored";
    if (stats.tooFresh > 0) {
        line += ", " + std::to_string(stats.tooFresh) + " changed too recently to store";
    }
    if (stats.pruned) line += ", " + std::to_string(*stats.pruned) + " entries pruned";
    return line;
}

void ScanCache::NoteTrouble(const std::string& text) {
    const std::lock_guard<std::mutex> lock(troubleMutex_);
    trouble_ = text;
}

std::optional<std::string> ScanCache::TakeTrouble() {
    const std::lock_guard<std::mutex> lock(troubleMutex_);
    return std::exchange(trouble_, std::nullopt);
}

}  // namespace velbrin::scan
