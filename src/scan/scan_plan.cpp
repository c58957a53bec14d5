#include "scan_plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include "errors.h"
#include "file_list.h"
#include "picture.h"
#include "platform.h"
#include "text.h"

namespace velbrin::scan {

namespace {

std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The subdirectories -r descends into, in name order. Raises EInOutError when the directory
// cannot be read.
std::vector<std::string> Subdirectories(const std::string& dir) {
    std::vector<std::string> names;
    platform::ForEachSubdirectory(dir, [&](const std::string& name) { names.push_back(name); });
    std::sort(names.begin(), names.end(), NameLess);
    return names;
}

// Lists the current directory with the File list and appends its items; tells hooks of them.
void ListCurrentDirectory(const std::string& mask, const std::string& prefix,
                          std::vector<ScanItem>& items, std::string* listedDirectory,
                          const ListingHooks& hooks) {
    FileList list(mask);
    list.CreateHandle();
    const std::string& dir = list.WorkingDirectory();
    const int count = list.Count();
    const size_t first = items.size();
    for (int i = 0; i < count; ++i) {
        std::string name = list.Item(i);
        items.push_back({prefix + name, name, JoinPath(dir, name)});
    }
    if (listedDirectory != nullptr) *listedDirectory = dir;
    if (hooks.directoryListed && count > 0) {
        // The directory just listed: its files are looked at by name from here.
        const int fd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        try {
            hooks.directoryListed(dir, fd, items, first);
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
    }
}

bool StopRequested(const ListingHooks& hooks) {
    return hooks.stopRequested && hooks.stopRequested();
}

struct Pending {
    std::string path;    // absolute
    std::string prefix;  // relative to DIR, ending in "/"
};

// Lists the subdirectories of top (already listed itself) with -r; names get prefix in front.
void ListTree(const std::string& top, const std::string& prefix, const std::string& mask,
              ScanPlan& plan, const ListingHooks& hooks) {
    // A directory reached twice (through a bind mount, say) is listed once.
    std::set<std::pair<dev_t, ino_t>> seen;
    const auto firstVisit = [&](const std::string& dir) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0) return true;
        return seen.insert({st.st_dev, st.st_ino}).second;
    };
    firstVisit(top);
    std::vector<Pending> stack;
    const auto pushChildren = [&](const std::string& dir, const std::string& dirPrefix) {
        std::vector<std::string> names = Subdirectories(dir);
        for (auto it = names.rbegin(); it != names.rend(); ++it) {
            stack.push_back({JoinPath(dir, *it), dirPrefix + *it + "/"});
        }
    };
    size_t directories = 1;
    try {
        pushChildren(top, prefix);
    } catch (const EVelbrinError& e) {
        plan.unreadable.push_back(
            QuoteName(prefix.empty() ? "." : prefix.substr(0, prefix.size() - 1)) + ": " +
            ErrorBoxText(e.what()));
    }
    // A signal stops the listing too: the scan then reports nothing of what it did not test.
    while (!stack.empty() && !StopRequested(hooks)) {
        Pending next = std::move(stack.back());
        stack.pop_back();
        const std::string shownDir = next.prefix.substr(0, next.prefix.size() - 1);
        try {
            if (!firstVisit(next.path)) continue;
            platform::SetCurrentDirectory(next.path);
            platform::CheckDirectoryReadable(".");
            ListCurrentDirectory(mask, next.prefix, plan.items, nullptr, hooks);
            ++directories;
            if (hooks.progress) hooks.progress(plan.items.size(), directories);
            pushChildren(next.path, next.prefix);
        } catch (const EVelbrinError& e) {
            plan.unreadable.push_back(QuoteName(shownDir) + ": " + ErrorBoxText(e.what()));
        }
    }
}

}  // namespace

namespace {

// Where the process started: the File list changes the current directory to read a DIR, and
// FILE operands and relative DIR operands are taken from here.
class StartingDirectory {
public:
    StartingDirectory() : fd_(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
    ~StartingDirectory() {
        GoBack();
        if (fd_ >= 0) ::close(fd_);
    }
    StartingDirectory(const StartingDirectory&) = delete;
    StartingDirectory& operator=(const StartingDirectory&) = delete;
    void GoBack() const {
        if (fd_ >= 0 && ::fchdir(fd_) != 0) {
            // The directory went away under us: the operands still to come are not found.
        }
    }

private:
    int fd_;
};

bool Missing(const std::string& path, std::string* text) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return false;
    if (errno != ENOENT && errno != ENOTDIR) return false;
    *text = ErrorBoxText(EInOutError(platform::InOutCodeFromErrno(errno)).what());
    return true;
}

// With several operands: each in turn, a DIR's names with the operand in front.
ScanPlan PlanOperands(const std::vector<std::string>& operands, const ScanRequest& request,
                      const ListingHooks& hooks) {
    ScanPlan plan;
    try {
        plan.directory = platform::CurrentDirectory();
    } catch (const EVelbrinError&) {
        plan.directory = ".";
    }
    const StartingDirectory start;
    for (const auto& operand : operands) {
        if (StopRequested(hooks)) break;
        start.GoBack();
        if (!platform::IsDirectory(operand)) {
            std::string text;
            if (Missing(operand, &text)) plan.missing.push_back(QuoteName(operand) + ": " + text);
            plan.items.push_back(FileItem(operand));
            continue;
        }
        plan.mask = request.mask;
        const std::string prefix = operand.back() == '/' ? operand : operand + "/";
        const size_t before = plan.items.size();
        std::string dir;
        try {
            platform::SetCurrentDirectory(operand);
            platform::CheckDirectoryReadable(".");
            ListCurrentDirectory(request.mask, prefix, plan.items, &dir, hooks);
        } catch (const EVelbrinError& e) {
            plan.unreadable.push_back(QuoteName(operand) + ": " + ErrorBoxText(e.what()));
            continue;
        }
        if (request.recursive) ListTree(dir, prefix, request.mask, plan, hooks);
        if (plan.items.size() == before) plan.unmatched.push_back(operand);
    }
    return plan;
}

}  // namespace

ScanItem FileItem(const std::string& operand) { return {operand, BaseName(operand), operand}; }

ScanPlan ListDirectoryPlan(const std::string& dir, const std::string& mask, bool recursive,
                           const ListingHooks& hooks) {
    ScanPlan plan;
    plan.mask = mask;
    try {
        platform::SetCurrentDirectory(dir);
        platform::CheckDirectoryReadable(".");
        ListCurrentDirectory(mask, "", plan.items, &plan.directory, hooks);
    } catch (const EVelbrinError& e) {
        throw UnreadableDirectory(dir, ErrorBoxText(e.what()));
    }
    if (recursive) ListTree(plan.directory, "", mask, plan, hooks);
    return plan;
}

ScanPlan MakeScanPlan(const ScanRequest& request, const ListingHooks& hooks) {
    if (request.operands.size() > 1) return PlanOperands(request.operands, request, hooks);

    // A single operand, or none: a DIR's names are relative to it, and a name that does not
    // exist is taken for a directory that cannot be read.
    const std::string operand = request.operands.empty() ? "." : request.operands[0];
    std::string missingText;
    if (platform::IsDirectory(operand) || Missing(operand, &missingText)) {
        ScanPlan plan = ListDirectoryPlan(operand, request.mask, request.recursive, hooks);
        if (plan.items.empty()) plan.unmatched.push_back(operand);
        return plan;
    }

    // A single FILE: tested as the selected item of a list would be. Nothing changes the
    // current directory, so the operand opens as it was typed.
    ScanPlan plan;
    try {
        plan.directory = platform::CurrentDirectory();
    } catch (const EVelbrinError&) {
        plan.directory = ".";
    }
    plan.items.push_back(FileItem(operand));
    return plan;
}

}  // namespace velbrin::scan
