// Path application: what "Change Directory/Mask" does with the text of the directory box.
//
// A typed path is taken apart into a directory D and a last component F. "/" is the only
// separator and a leading "/" the root; there are no drive letters, so an absolute path carries
// its root within D and a relative one is taken from the current directory, which is the working
// directory. F is what follows the last "/" (all of the path when it has none); D is what comes
// before it ("/" when that is the root, empty when there is no "/").
//
//   /home/u/Photos        D=/home/u, F=Photos: not a file, so entered: D=/home/u/Photos, F=""
//   /home/u/Photos/       D=/home/u/Photos, F="": the same directory
//   /home/u/Photos/*.png  D=/home/u/Photos, F=*.png: directory and mask
//   *.png                 D="", F=*.png: the mask, in the working directory
//   /home/u/Photos/a.jpg  D=/home/u/Photos, F=a.jpg: an existing file, made current
//   sub, ./sub, .., [sub] relative to the working directory; brackets around the whole path
//                         are dropped ("./[sub]" reaches a name that really has them)
//
// A backslash is an ordinary character of a Linux file name, and nothing is expanded ("~" is a
// name like any other): the text reaches no shell, only the system's change of directory.

#include "listing/path_apply.h"

#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/platform.h"
#include "base/text.h"

namespace velbrin {

namespace {

bool HasWildcard(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

// Remembers the process's current directory and goes back to it when it goes out of scope,
// failures included, provided it still exists. A current directory that has been deleted cannot
// be read, and then there is nothing to go back to.
class CurrentDirectoryKeeper {
public:
    CurrentDirectoryKeeper() {
        try {
            saved_ = platform::CurrentDirectory();
        } catch (const EInOutError&) {
        }
    }
    CurrentDirectoryKeeper(const CurrentDirectoryKeeper&) = delete;
    CurrentDirectoryKeeper& operator=(const CurrentDirectoryKeeper&) = delete;
    ~CurrentDirectoryKeeper() {
        if (saved_) platform::TrySetCurrentDirectory(*saved_);
    }
    const std::optional<std::string>& saved() const { return saved_; }

private:
    std::optional<std::string> saved_;
};

struct SplitPath {
    std::string directory;  // the new working directory, absolute or relative to the present one
    std::string last;       // a pattern, the name of an existing file, or empty
};

// Takes the typed path apart, entering each directory it names to see that it exists; the
// current directory is back where it was on return, failures included.
SplitPath Split(const std::string& typed) {
    CurrentDirectoryKeeper keeper;
    std::string path = typed;
    if (path.size() >= 2 && path.front() == '[' && path.back() == ']') {
        path = path.substr(1, path.size() - 2);
    }
    SplitPath split;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        split.last = path;
    } else {
        split.last = path.substr(slash + 1);
        split.directory = slash == 0 ? "/" : path.substr(0, slash);
    }
    if (!split.directory.empty()) platform::SetCurrentDirectory(split.directory);
    // A last component that is neither a pattern nor a file must be a directory; when it is
    // none, entering it fails with the reason the system gives.
    if (!split.last.empty() && !HasWildcard(split.last) && !platform::FileExists(split.last)) {
        platform::SetCurrentDirectory(split.last);
        split.directory = JoinPath(split.directory, split.last);
        split.last.clear();
    }
    if (split.directory.empty()) {
        // No directory typed: the present one. Should it have been deleted, "." still names it,
        // and setting the working directory then reports the system's reason.
        split.directory = keeper.saved() ? *keeper.saved() : ".";
    }
    return split;
}

// A relative path is taken from the working directory, through the process's current directory.
// Once the working directory has been deleted, the system has nothing to take it from: the
// current directory's ".." may lead anywhere, or nowhere. The path is then put after the working
// directory's text, with "." and ".." taken as steps of that text, so that ".." goes to the
// parent of the directory shown, and no further. Brackets around the whole path are dropped
// first, as Split would drop them.
std::string FromWorkingDirectory(const FileList& list, const std::string& typed) {
    std::string path = typed;
    if (path.size() >= 2 && path.front() == '[' && path.back() == ']') {
        path = path.substr(1, path.size() - 2);
    }
    const std::string& base = list.WorkingDirectory();
    if (path.empty() || path.front() == '/' || base.empty() || platform::IsDirectory(base)) {
        return typed;
    }
    std::vector<std::string> steps;
    const auto addSteps = [&](const std::string& text, bool keepLast) {
        size_t start = 0;
        for (;;) {
            const size_t slash = text.find('/', start);
            const std::string step = text.substr(start, slash - start);
            const bool last = slash == std::string::npos;
            if (step == "..") {
                if (!steps.empty()) steps.pop_back();
            } else if (step != "." && (!step.empty() || (last && keepLast))) {
                steps.push_back(step);
            }
            if (last) break;
            start = slash + 1;
        }
    };
    addSteps(base, false);
    addSteps(path, true);
    std::string joined;
    for (const std::string& step : steps) joined += "/" + step;
    return joined.empty() ? "/" : joined;
}

}  // namespace

void ApplyPath(FileList& list, const std::string& typed, const PathApplyHooks& hooks) {
    if (typed.empty()) return;
    if (SameNameIgnoringCase(typed, list.SelectedPath())) return;

    const SplitPath split = Split(FromWorkingDirectory(list, typed));
    if (hooks.afterSplitting) hooks.afterSplitting();

    list.SetWorkingDirectory(split.directory);
    if (HasWildcard(split.last)) {
        list.SetMask(split.last);
        return;
    }
    if (split.last.empty()) return;

    // The last component named an existing file of the new working directory, which is now the
    // process's current directory.
    list.MakeCurrent(split.last);
    if (!platform::FileExists(split.last)) {
        throw EInvalidFileName(FormatMessage(msg::kInvalidFileName, typed));
    }
    if (list.SelectedName().empty()) {
        list.SetMask(split.last);
        list.MakeCurrent(split.last);
    }
}

}  // namespace velbrin
