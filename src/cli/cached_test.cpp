/*
 * Puts a verdict cache in front of the file tests. Test builds a key from the item and its stamp,
 * returns the stored verdict on a hit, and otherwise runs TestItem and stores the result when
 * VerdictIsLasting allows it. Without an active cache or a readable stamp the file is simply
 * tested. TroubleNote hands one text from thread to thread under its mutex.
 */
#include "cached_test.h"

#include <utility>

#include "errors.h"

namespace velbrin::cli {

namespace {

bool StartsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

// The part of a message pattern before its "%s" or "%d".
std::string Lead(const char* pattern) {
    // A pattern without '%' comes back whole, since find then gives npos.
    const std::string text = pattern;
    return text.substr(0, text.find('%'));
}

}  // namespace

bool VerdictIsLasting(const Verdict& verdict) {
    if (verdict.good) return true;
    const std::string& e = verdict.error;
    // Messages with a filled-in part are matched by their fixed lead; the others must be equal in
    // full.
    return !StartsWith(e, Lead(msg::kCannotOpenFile)) && e != msg::kStreamOutOfMemory &&
           e != msg::kOutOfMemory && e != msg::kOutOfResources &&
           !StartsWith(e, Lead(msg::kWin32Error)) && e != "Unknown error";
}

// Load-only wins when both settings are on, so the key's mode is then the same as without strict.
CachingTester::CachingTester(VerdictCache* cache, const TestSettings& settings,
                             std::string directory)
    : cache_(cache),
      settings_(settings),
      directory_(std::move(directory)),
      mode_(settings.loadOnly ? TestMode::kLoadOnly
            : settings.strict ? TestMode::kStrict
                              : TestMode::kDefault) {}

Verdict CachingTester::Test(const ScanItem& item) {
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
            return {found->good, std::move(found->error)};
        }
    }
    Verdict verdict = TestItem(item, settings_);
    ++tested_;
    if (cached && VerdictIsLasting(verdict)) {
        cache_->Store(key, {verdict.good, verdict.error, std::nullopt});
    }
    return verdict;
}

void TroubleNote::Note(const std::string& text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    text_ = text;
}

std::optional<std::string> TroubleNote::Take() {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Leaves nullopt behind, so a second call gives nothing until Note is called again.
    return std::exchange(text_, std::nullopt);
}

}  // namespace velbrin::cli
