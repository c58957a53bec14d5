/*
 * Turns the operands into the ordered list of items to test. A single directory is listed through
 * the process's current directory: ListDirectoryPlan enters it, lists its files and records its
 * path, and ListTree then starts from that path to add the subdirectories. File operands are taken
 * over as typed, without a directory change. A failure at the top directory ends the listing with
 * an exception, while one met by ListTree becomes a line in the plan's unreadable list.
 */
#include "plan.h"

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

namespace velbrin::cli {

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

// Lists the current directory with the File list and appends its items.
void ListCurrentDirectory(const std::string& mask, const std::string& prefix,
                          std::vector<ScanItem>& items, std::string* listedDirectory) {
    // The list is given only a mask, so the caller must have made the wanted directory current
    // first.
    FileList list(mask);
    list.CreateHandle();
    const std::string& dir = list.WorkingDirectory();
    const int count = list.Count();
    for (int i = 0; i < count; ++i) {
        std::string name = list.Item(i);
        items.push_back({prefix + name, name, JoinPath(dir, name)});
    }
    if (listedDirectory != nullptr) *listedDirectory = dir;
}

struct Pending {
    std::string path;    // absolute
    std::string prefix;  // relative to DIR, ending in "/"
};

// Walks depth first with its own stack, so deep trees do not deepen the call stack. The files of
// top itself must already be in the plan. Since each step changes the current directory, top has
// to be absolute.
void ListTree(const std::string& top, const std::string& mask, ScanPlan& plan,
              ListingObserver observer, void* context) {
    // A directory reached twice (through a bind mount, say) is listed once.
    std::set<std::pair<dev_t, ino_t>> seen;
    // A directory whose stat fails counts as new, which leaves it to the calls that enter and read
    // it to report the error.
    const auto firstVisit = [&](const std::string& dir) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0) return true;
        return seen.insert({st.st_dev, st.st_ino}).second;
    };
    // Marks top as seen, so that meeting it again further down does not list its files twice.
    firstVisit(top);
    std::vector<Pending> stack;
    const auto pushChildren = [&](const std::string& dir, const std::string& prefix) {
        std::vector<std::string> names = Subdirectories(dir);
        // Pushed in reverse because the stack pops the last one first: for a and b, b goes in
        // before a, so a and everything below it come out before b.
        for (auto it = names.rbegin(); it != names.rend(); ++it) {
            stack.push_back({JoinPath(dir, *it), prefix + *it + "/"});
        }
    };
    // Starts at 1 for top, which the caller has listed.
    size_t directories = 1;
    try {
        pushChildren(top, "");
    } catch (const EVelbrinError& e) {
        plan.unreadable.push_back(".: " + ErrorBoxText(e.what()));
    }
    while (!stack.empty()) {
        Pending next = std::move(stack.back());
        stack.pop_back();
        // Drops the final slash: "a/b/" is shown as "a/b".
        const std::string shownDir = next.prefix.substr(0, next.prefix.size() - 1);
        try {
            if (!firstVisit(next.path)) continue;
            platform::SetCurrentDirectory(next.path);
            platform::CheckDirectoryReadable(".");
            ListCurrentDirectory(mask, next.prefix, plan.items, nullptr);
            ++directories;
            if (observer != nullptr) observer(context, plan.items.size(), directories);
            // If this raises, the directory's files stay in the plan and it is also noted as
            // unreadable.
            pushChildren(next.path, next.prefix);
        } catch (const EVelbrinError& e) {
            plan.unreadable.push_back(shownDir + ": " + ErrorBoxText(e.what()));
        }
    }
}

}  // namespace

ScanItem FileItem(const std::string& operand) { return {operand, BaseName(operand), operand}; }

ScanPlan ListDirectoryPlan(const std::string& dir, const std::string& mask, bool recursive,
                           ListingObserver observer, void* context) {
    ScanPlan plan;
    plan.mask = mask;
    try {
        platform::SetCurrentDirectory(dir);
        platform::CheckDirectoryReadable(".");
        ListCurrentDirectory(mask, "", plan.items, &plan.directory);
    } catch (const EVelbrinError& e) {
        throw UnreadableDirectory(dir, ErrorBoxText(e.what()));
    }
    // Passes the recorded directory, not dir: a relative dir would now be looked up inside itself.
    if (recursive) ListTree(plan.directory, mask, plan, observer, context);
    return plan;
}

ScanPlan MakeScanPlan(const Options& options, ListingObserver observer, void* context) {
    ScanPlan plan;
    std::vector<std::string> operands = options.operands;
    if (operands.empty()) operands.push_back(".");

    bool anyDirectory = false;
    for (const auto& operand : operands)
        anyDirectory = anyDirectory || platform::IsDirectory(operand);
    // lstat does not follow links, so a dangling symlink counts as present and is taken as a file.
    // A lone operand that does not exist goes to the directory branch.
    struct stat st {};
    const bool onlyMissing = operands.size() == 1 && ::lstat(operands[0].c_str(), &st) != 0 &&
                             (errno == ENOENT || errno == ENOTDIR);

    if (operands.size() > 1 && anyDirectory) {
        throw UsageError("give one directory, or files, but not both or several directories");
    }
    if (anyDirectory || onlyMissing) {
        return ListDirectoryPlan(operands[0], options.mask, options.recursive, observer, context);
    }

    // FILE mode: tested as the selected items of a list would be, in the order given. Nothing
    // changes the current directory, so the arguments open as they were typed.
    try {
        plan.directory = platform::CurrentDirectory();
    } catch (const EVelbrinError&) {
        plan.directory = ".";
    }
    for (const auto& operand : operands) plan.items.push_back(FileItem(operand));
    return plan;
}

}  // namespace velbrin::cli
