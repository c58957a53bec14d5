#include "scan_cache.h"

#include <utility>

#include "errors.h"
#include "platform.h"
#include "rules_version.h"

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
    const auto& [good, error, detail, intact, lasting] = verdict;
    static_cast<void>(intact);   // no check reports the intact share yet
    static_cast<void>(lasting);  // only lasting verdicts are stored
    return {good, error, detail.empty() ? std::nullopt : std::optional<std::string>(detail)};
}

Verdict FromStored(StoredVerdict stored) {
    Verdict verdict;
    auto& [good, error, detail, intact, lasting] = verdict;
    static_cast<void>(intact);
    lasting = true;
    good = stored.good;
    error = std::move(stored.error);
    detail = stored.detail.value_or(std::string());
    return verdict;
}

}  // namespace

bool VerdictIsLasting(const Verdict& verdict) { return verdict.good || verdict.lasting; }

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

ScanCache::ScanCache(const CacheRequest& request, const TestSettings& settings,
                     const std::string& file, std::string directory)
    : prune_(request.prune),
      settings_(settings),
      directory_(std::move(directory)),
      mode_(settings.loadOnly ? TestMode::kLoadOnly
            : settings.strict ? TestMode::kStrict
                              : TestMode::kDefault) {
    if (!request.use) return;
    if (file.empty()) {
        NoteTrouble("no home folder for the verdict cache; the scan goes on without it");
        return;
    }
    CacheSettings cacheSettings;
    cacheSettings.rulesVersion = VerdictRulesVersion(settings.formats);
    cacheSettings.refresh = request.refresh;
    cacheSettings.onTrouble = [this, file](const std::string& reason) {
        NoteTrouble("verdict cache " + Printable(file) + ": " + Printable(reason) +
                    "; the scan goes on without it");
    };
    cache_ = std::make_unique<VerdictCache>(file, cacheSettings);
}

ScanCache::~ScanCache() = default;

Verdict ScanCache::Test(const ScanItem& item) {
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
    if (cached) {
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
    if (prune_) pruned_ = cache_->Prune();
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
