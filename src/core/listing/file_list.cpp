#include "listing/file_list.h"

#include <algorithm>
#include <functional>
#include <new>
#include <stdexcept>

#include "base/errors.h"
#include "base/platform.h"
#include "base/text.h"

namespace velbrin {

namespace {

// A pattern's directory part ("sub" of "sub/*.jpg", "/" of "/*.jpg", "." when it has none) and
// the pattern its names are matched against.
struct PatternParts {
    std::string directory;
    std::string names;
};

PatternParts SplitPattern(const std::string& pattern) {
    const size_t slash = pattern.rfind('/');
    if (slash == std::string::npos) return {".", pattern};
    return {slash == 0 ? "/" : pattern.substr(0, slash), pattern.substr(slash + 1)};
}

[[noreturn]] void ThrowIndexError(int index) {
    throw EListError(FormatMessage(msg::kListIndex, static_cast<long long>(index)));
}

}  // namespace

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
    if (a == b) return true;
    if (!EqualsIgnoringCase(a, b)) return false;
    return !platform::AreDistinctEntries(a, b);
}

FileList::FileList(std::string mask)
    : mask_(std::move(mask)), workingDirectory_(platform::CurrentDirectory()) {}

void FileList::CreateHandle() {
    handleAllocated_ = true;
    ReadDirectory();
}

int FileList::Count() const { return static_cast<int>(items_.size()); }

void FileList::CheckIndex(int index) const {
    if (index < 0 || index >= Count()) ThrowIndexError(index);
}

std::string FileList::Item(int index) const {
    CheckIndex(index);
    return items_[static_cast<size_t>(index)].text;
}

bool FileList::Selected(int index) const {
    CheckIndex(index);
    return items_[static_cast<size_t>(index)].selected;
}

int FileList::SelectedCount() const { return selectedCount_; }

void FileList::SetSelected(int index, bool selected) {
    CheckIndex(index);
    Entry& entry = items_[static_cast<size_t>(index)];
    if (entry.selected == selected) return;
    entry.selected = selected;
    selectedCount_ += selected ? 1 : -1;
    if (listener.selectionChanged) listener.selectionChanged(index);
}

void FileList::ChangeCurrent(int index) {
    if (index == current_) return;
    current_ = index;
    if (listener.currentChanged) listener.currentChanged(index);
}

void FileList::SetCurrentItem(int index) {
    ChangeCurrent(index >= 0 && index < Count() ? index : -1);
}

std::string FileList::SelectedName() const {
    if (current_ < 0 || current_ >= Count()) return {};
    const Entry& entry = items_[static_cast<size_t>(current_)];
    return entry.selected ? entry.text : std::string();
}

std::string FileList::SelectedPath() const {
    const std::string name = SelectedName();
    if (name.empty()) return {};
    return JoinPath(workingDirectory_, name);
}

void FileList::MakeCurrent(const std::string& name) {
    // On Linux a.jpg and A.JPG can both be listed: the one typed exactly is the one meant.
    for (int i = 0; i < Count(); ++i) {
        if (items_[static_cast<size_t>(i)].text == name) {
            ChangeCurrent(i);
            return;
        }
    }
    if (EqualsIgnoringCase(name, SelectedName())) return;
    for (int i = 0; i < Count(); ++i) {
        if (EqualsIgnoringCase(items_[static_cast<size_t>(i)].text, name)) {
            ChangeCurrent(i);
            return;
        }
    }
}

void FileList::SetMask(const std::string& mask) {
    if (mask == mask_) return;
    mask_ = mask;
    if (handleAllocated_) ReadDirectory();
}

void FileList::SetWorkingDirectory(const std::string& dir) {
    if (SameNameIgnoringCase(dir, workingDirectory_)) return;
    const bool relative = dir.empty() || dir.front() != '/';
    if (platform::IsDirectory(workingDirectory_)) {
        // A relative dir must be taken from the working directory and nowhere else, so a refusal
        // to enter it counts then; an absolute dir does not need it.
        if (relative) {
            platform::SetCurrentDirectory(workingDirectory_);
        } else {
            platform::TrySetCurrentDirectory(workingDirectory_);
        }
    }
    std::string now;
    try {
        platform::SetCurrentDirectory(dir);
        now = platform::CurrentDirectory();
    } catch (const EInOutError&) {
        platform::TrySetCurrentDirectory(workingDirectory_);
        throw;
    }
    workingDirectory_ = std::move(now);
    if (handleAllocated_) ReadDirectory();
}

void FileList::SetItemLimit(int limit) { itemLimit_ = std::clamp(limit, 0, kMaxItems); }

void FileList::ReadDirectory() {
    platform::SetCurrentDirectory(workingDirectory_);
    items_.clear();
    selectedCount_ = 0;
    current_ = -1;
    try {
        CollectItems();
    } catch (...) {
        FinishReading();
        throw;
    }
    FinishReading();
}

namespace {

// Takes one more name, unless the list already holds itemLimit: then, as when memory runs out,
// the reading stops with "Unable to insert a line".
void AddName(const std::string& name, size_t itemLimit,
             const std::function<void(const std::string&)>& take, size_t& count) {
    if (count >= itemLimit) throw EListError(msg::kInsertLine);
    try {
        take(name);
    } catch (const std::bad_alloc&) {
        throw EListError(msg::kInsertLine);
    } catch (const std::length_error&) {
        throw EListError(msg::kInsertLine);
    }
    ++count;
}

// The mask's patterns, each cut into its directory and name parts; an empty pattern matches no
// name and is left out.
std::vector<PatternParts> MaskPatterns(const std::string& mask) {
    std::vector<PatternParts> patterns;
    try {
        for (const std::string& pattern : SplitMask(mask)) {
            PatternParts parts = SplitPattern(pattern);
            if (!parts.names.empty()) patterns.push_back(std::move(parts));
        }
    } catch (const std::bad_alloc&) {
        throw EListError(msg::kInsertLine);
    }
    return patterns;
}

// Adds the plain files of the pattern's directory (taken from dirFd) that its name part matches;
// a directory that cannot be read adds nothing.
void AddMatches(int dirFd, const PatternParts& parts,
                const std::function<void(const std::string&)>& add) {
    platform::ForEachPlainFile(dirFd, parts.directory, [&](const std::string& name) {
        if (MatchesPattern(parts.names, name)) add(name);
    });
}

// Every pattern in turn adds the names it matches, read from directory dirFd; the sorted order is
// made once at the end, which gives the same rows as putting each name at its place when it comes
// (equal names are the same bytes) without moving the list for every name.
void CollectMatchingNames(int dirFd, const std::string& mask, size_t itemLimit,
                          const std::function<void(const std::string&)>& take, size_t& count) {
    const std::function<void(const std::string&)> add = [&](const std::string& name) {
        AddName(name, itemLimit, take, count);
    };
    for (const PatternParts& parts : MaskPatterns(mask)) AddMatches(dirFd, parts, add);
}

}  // namespace

void FileList::CollectItems() {
    // The window's list reads the current directory, which ReadDirectory made its own.
    size_t count = items_.size();
    CollectMatchingNames(
        platform::kCurrentDirectory, mask_, static_cast<size_t>(itemLimit_),
        [this](const std::string& name) {
            items_.push_back(Entry{name, false});
        },
        count);
}

std::vector<std::string> ListPlainFiles(int dirFd, const std::string& mask, int itemLimit) {
    return ListFilesAndSubdirectories(dirFd, mask, false, itemLimit).files;
}

FilesAndSubdirectories ListFilesAndSubdirectories(int dirFd, const std::string& mask,
                                                  bool withSubdirectories, int itemLimit) {
    FilesAndSubdirectories listed;
    const auto limit = static_cast<size_t>(std::clamp(itemLimit, 0, FileList::kMaxItems));
    size_t count = 0;
    const std::function<void(const std::string&)> take = [&](const std::string& name) {
        listed.files.push_back(name);
    };
    const std::function<void(const std::string&)> add = [&](const std::string& name) {
        AddName(name, limit, take, count);
    };
    // The patterns of the directory itself are matched in the one reading that also finds the
    // subdirectories, each name against each of them in turn: the same names, as many times, as
    // a reading per pattern gives, since the list is sorted at the end anyway. A pattern with a
    // directory part reads its own directory.
    std::vector<std::string> own;
    std::vector<PatternParts> elsewhere;
    for (PatternParts& parts : MaskPatterns(mask)) {
        if (parts.directory == ".") {
            own.push_back(std::move(parts.names));
        } else {
            elsewhere.push_back(std::move(parts));
        }
    }
    std::function<void(const std::string&)> plainFile;
    if (!own.empty()) {
        plainFile = [&](const std::string& name) {
            for (const std::string& pattern : own) {
                if (MatchesPattern(pattern, name)) add(name);
            }
        };
    }
    std::function<void(const std::string&)> subdirectory;
    if (withSubdirectories) {
        subdirectory = [&](const std::string& name) { listed.subdirectories.push_back(name); };
    }
    if (plainFile || subdirectory) {
        const int error = platform::ForEachPlainFileAndSubdirectory(dirFd, plainFile, subdirectory);
        if (withSubdirectories) listed.subdirectoryError = error;
    }
    for (const PatternParts& parts : elsewhere) AddMatches(dirFd, parts, add);
    SortNames(listed.files);
    SortNames(listed.subdirectories);
    return listed;
}

void FileList::FinishReading() {
    std::sort(items_.begin(), items_.end(),
              [](const Entry& a, const Entry& b) { return NameLess(a.text, b.text); });
    if (listener.itemsReset) listener.itemsReset();
}

}  // namespace velbrin
