#include "scan/scan_plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <utility>

#include "base/errors.h"
#include "base/platform.h"
#include "base/text.h"
#include "formats/picture.h"
#include "listing/file_list.h"

namespace velbrin::scan {

namespace {

std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What ListDirectory gives: the directory's path and, for a recursive listing, its
// subdirectories in name order.
struct Listed {
    std::string path;
    std::vector<std::string> subdirectories;
    int subdirectoryError = 0;  // the errno that left them unread, or 0
};

// Lists an open directory as the File list would and appends its items, opened by their absolute
// paths; tells hooks of them. With recursive, the same reading gives its subdirectories. Nothing
// here changes the process's current directory.
Listed ListDirectory(const platform::Directory& dir, const std::string& mask,
                     const std::string& prefix, std::vector<ScanItem>& items,
                     const ListingHooks& hooks, bool recursive) {
    Listed listed;
    listed.path = dir.Path();
    const size_t first = items.size();
    FilesAndSubdirectories found = ListFilesAndSubdirectories(dir.Descriptor(), mask, recursive);
    for (std::string& name : found.files) {
        std::string opened = JoinPath(listed.path, name);
        items.push_back({prefix + name, std::move(name), std::move(opened)});
    }
    // The directory just listed: its files are looked at by name from its descriptor.
    if (hooks.directoryListed && items.size() > first) {
        hooks.directoryListed(listed.path, dir.Descriptor(), items, first);
    }
    listed.subdirectories = std::move(found.subdirectories);
    listed.subdirectoryError = found.subdirectoryError;
    return listed;
}

bool StopRequested(const ListingHooks& hooks) {
    return hooks.stopRequested && hooks.stopRequested();
}

struct Pending {
    std::string path;    // absolute
    std::string prefix;  // relative to DIR, ending in "/"
};

// Lists the subdirectories of top (already listed itself as `listed`) for a recursive listing;
// names get prefix in front.
void ListTree(const platform::Directory& top, const Listed& listed, const std::string& prefix,
              const std::string& mask, ScanPlan& plan, const ListingHooks& hooks) {
    // A directory reached twice (through a bind mount, say) is listed once.
    std::set<std::pair<uint64_t, uint64_t>> seen;
    const auto firstVisit = [&](const std::string& dir) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0) return true;
        return seen.insert({st.st_dev, st.st_ino}).second;
    };
    seen.insert(top.Identity());
    std::vector<Pending> stack;
    // Raises EInOutError when the directory's subdirectories could not all be read.
    const auto pushChildren = [&](const Listed& dir, const std::string& dirPrefix) {
        if (dir.subdirectoryError != 0) {
            throw EInOutError(platform::InOutCodeFromErrno(dir.subdirectoryError));
        }
        const std::vector<std::string>& names = dir.subdirectories;
        for (auto it = names.rbegin(); it != names.rend(); ++it) {
            stack.push_back({JoinPath(dir.path, *it), dirPrefix + *it + "/"});
        }
    };
    size_t directories = 1;
    try {
        pushChildren(listed, prefix);
    } catch (const EVelbrinError& e) {
        plan.unreadable.push_back(
            QuoteName(prefix.empty() ? "." : prefix.substr(0, prefix.size() - 1)) + ": " +
            ErrorBoxText(e.what()));
    }
    // A stop request ends the listing too: the scan then reports nothing of what it did not test.
    while (!stack.empty() && !StopRequested(hooks)) {
        Pending next = std::move(stack.back());
        stack.pop_back();
        const std::string shownDir = next.prefix.substr(0, next.prefix.size() - 1);
        try {
            if (!firstVisit(next.path)) continue;
            const platform::Directory dir = platform::Directory::Open(next.path);
            const Listed children = ListDirectory(dir, mask, next.prefix, plan.items, hooks, true);
            ++directories;
            if (hooks.progress) hooks.progress(plan.items.size(), directories);
            pushChildren(children, next.prefix);
        } catch (const EVelbrinError& e) {
            plan.unreadable.push_back(QuoteName(shownDir) + ": " + ErrorBoxText(e.what()));
        }
    }
}

std::string CurrentDirectoryOrDot() {
    try {
        return platform::CurrentDirectory();
    } catch (const EVelbrinError&) {
        return ".";
    }
}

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
    plan.directory = CurrentDirectoryOrDot();
    for (const auto& operand : operands) {
        if (StopRequested(hooks)) break;
        if (!platform::IsDirectory(operand)) {
            std::string text;
            if (Missing(operand, &text)) plan.missing.push_back(QuoteName(operand) + ": " + text);
            plan.items.push_back(FileItem(operand));
            continue;
        }
        plan.mask = request.mask;
        const std::string prefix = operand.back() == '/' ? operand : operand + "/";
        const size_t before = plan.items.size();
        try {
            const platform::Directory dir = platform::Directory::Open(operand);
            const Listed listed =
                ListDirectory(dir, request.mask, prefix, plan.items, hooks, request.recursive);
            if (request.recursive) ListTree(dir, listed, prefix, request.mask, plan, hooks);
        } catch (const EVelbrinError& e) {
            plan.unreadable.push_back(QuoteName(operand) + ": " + ErrorBoxText(e.what()));
            continue;
        }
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
    std::optional<platform::Directory> opened;
    Listed listed;
    try {
        opened.emplace(platform::Directory::Open(dir));
        listed = ListDirectory(*opened, mask, "", plan.items, hooks, recursive);
        plan.directory = listed.path;
    } catch (const EVelbrinError& e) {
        // The path as given and the Error box's text of the I/O error.
        throw EUnreadableDirectory(QuoteName(dir) + ": " + ErrorBoxText(e.what()));
    }
    if (recursive) ListTree(*opened, listed, "", mask, plan, hooks);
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
        plan.pathPrefix = operand.back() == '/' ? operand : operand + "/";
        if (plan.items.empty()) plan.unmatched.push_back(operand);
        return plan;
    }

    // A single FILE: tested as the selected item of a list would be, opened as it was typed.
    ScanPlan plan;
    plan.directory = CurrentDirectoryOrDot();
    plan.items.push_back(FileItem(operand));
    return plan;
}

}  // namespace velbrin::scan
