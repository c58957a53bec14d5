#include "scan/scan_plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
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

// One reading of an open directory as the File list would read it: its path as the system
// reports it, its files in the File list's order and, with recursive, its subdirectories.
struct Read {
    Listed listed;
    std::vector<std::string> files;
};

Read ReadNames(const platform::Directory& dir, const std::string& mask, bool recursive) {
    Read read;
    read.listed.path = dir.Path();
    FilesAndSubdirectories found = ListFilesAndSubdirectories(dir.Descriptor(), mask, recursive);
    read.files = std::move(found.files);
    read.listed.subdirectories = std::move(found.subdirectories);
    read.listed.subdirectoryError = found.subdirectoryError;
    return read;
}

// Appends a reading's files to items, named with prefix in front and opened by their absolute
// paths.
void AddItems(const std::string& path, std::vector<std::string>& files, const std::string& prefix,
              std::vector<ScanItem>& items) {
    // Room for a large directory's items at once, rather than room for twice as many as before
    // each time it runs out (which would fill memory with copies), yet growing as fast.
    if (items.size() + files.size() > items.capacity()) {
        items.reserve(std::max(items.size() + files.size(), 2 * items.capacity()));
    }
    for (std::string& name : files) {
        std::string opened = JoinPath(path, name);
        items.push_back({prefix + name, std::move(name), std::move(opened)});
    }
}

// The directory just listed, whose files are items[first..]: hooks are told of them, to be
// looked at by name from its descriptor.
void TellListed(const platform::Directory& dir, const Listed& listed,
                const std::vector<ScanItem>& items, size_t first, const ListingHooks& hooks) {
    if (hooks.directoryListed && items.size() > first) {
        hooks.directoryListed(listed.path, dir.Descriptor(), items, first);
    }
}

// Lists an open directory as the File list would and appends its items; tells hooks of them.
Listed ListDirectory(const platform::Directory& dir, const std::string& mask,
                     const std::string& prefix, std::vector<ScanItem>& items,
                     const ListingHooks& hooks, bool recursive) {
    const size_t first = items.size();
    Read read = ReadNames(dir, mask, recursive);
    AddItems(read.listed.path, read.files, prefix, items);
    TellListed(dir, read.listed, items, first, hooks);
    return std::move(read.listed);
}

// A directory a recursive listing will come to, and once read what the reading gave: the
// directory held open and its reading, or the error that the listing would have met reading it
// then. The items are made by the listing: one allocation a file, which the threads would only
// contend for.
struct Ahead {
    enum class State { kWaiting, kReading, kRead, kDropped };
    std::string path;
    State state = State::kWaiting;
    bool byThread = false;  // read by one of the threads, not by the listing
    std::optional<platform::Directory> dir;
    Read read;
    std::exception_ptr error;
};

void ReadInto(Ahead& ahead, const std::string& mask) {
    try {
        ahead.dir.emplace(platform::Directory::Open(ahead.path));
        ahead.read = ReadNames(*ahead.dir, mask, true);
    } catch (...) {
        ahead.dir.reset();
        ahead.read = {};
        ahead.error = std::current_exception();
    }
}

// Threads that read the directories of a recursive listing before it comes to them. The listing
// tells them of each directory it will come to (Add) and takes each reading in its own order
// (Take); one that no thread has begun it reads itself, so it never waits for a thread busy with
// another. The threads take the directory added last first, which is the one the listing comes
// to next, and keep at most a few readings a thread ahead of it, each holding its directory open.
class DirectoryReadAhead {
public:
    DirectoryReadAhead(int threads, std::string mask)
        : mask_(std::move(mask)), mostAhead_(static_cast<size_t>(threads) * 4) {
        for (int i = 0; i < threads; ++i) {
            try {
                threads_.emplace_back([this] { Run(); });
            } catch (const std::system_error&) {
                break;  // no more threads to be had: the listing reads what they do not
            }
        }
    }

    ~DirectoryReadAhead() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            over_ = true;
        }
        work_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

    DirectoryReadAhead(const DirectoryReadAhead&) = delete;
    DirectoryReadAhead& operator=(const DirectoryReadAhead&) = delete;

    // A directory the listing will come to, before those added earlier.
    std::shared_ptr<Ahead> Add(std::string path) {
        auto ahead = std::make_shared<Ahead>();
        ahead->path = std::move(path);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            waiting_.push_back(ahead);
        }
        work_.notify_one();
        return ahead;
    }

    // The directory's reading, done now by the calling thread unless a thread has begun it.
    void Take(Ahead& ahead) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (ahead.state == Ahead::State::kWaiting) {
            ahead.state = Ahead::State::kReading;
            lock.unlock();
            ReadInto(ahead, mask_);
            return;
        }
        read_.wait(lock, [&] { return ahead.state == Ahead::State::kRead; });
        Release(ahead);
    }

    // The listing does not come to the directory after all (it was reached before).
    void Drop(Ahead& ahead) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (ahead.state == Ahead::State::kWaiting) {
            ahead.state = Ahead::State::kDropped;
        } else {
            Release(ahead);
        }
    }

private:
    // A thread's reading taken off the count ahead; mutex_ held.
    void Release(Ahead& ahead) {
        if (!ahead.byThread) return;
        ahead.byThread = false;
        --ahead_;
        work_.notify_one();
    }

    void Run() {
        for (;;) {
            std::shared_ptr<Ahead> next;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                work_.wait(lock,
                           [&] { return over_ || (!waiting_.empty() && ahead_ < mostAhead_); });
                if (over_) return;
                next = std::move(waiting_.back());
                waiting_.pop_back();
                if (next->state != Ahead::State::kWaiting) continue;
                next->state = Ahead::State::kReading;
                next->byThread = true;
                ++ahead_;
            }
            ReadInto(*next, mask_);
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                next->state = Ahead::State::kRead;
            }
            read_.notify_all();
        }
    }

    const std::string mask_;
    const size_t mostAhead_;
    std::mutex mutex_;
    std::condition_variable work_;  // a directory added, room ahead, or the end
    std::condition_variable read_;  // a reading done
    std::vector<std::shared_ptr<Ahead>> waiting_;
    size_t ahead_ = 0;  // readings the threads began that the listing has not taken or dropped
    bool over_ = false;
    std::vector<std::thread> threads_;
};

bool StopRequested(const ListingHooks& hooks) {
    return hooks.stopRequested && hooks.stopRequested();
}

struct Pending {
    std::string path;              // absolute
    std::string prefix;            // relative to DIR, ending in "/"
    std::shared_ptr<Ahead> ahead;  // its reading, with threads reading ahead
};

// Lists the subdirectories of top (already listed itself as `listed`) for a recursive listing;
// names get prefix in front. With hooks.readAheadThreads, threads read the directories on the
// stack before the listing comes to them; the listing still takes them in its own order, checks
// each for a second visit when it comes to it, and meets each one's errors then.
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
    std::optional<DirectoryReadAhead> readAhead;
    if (hooks.readAheadThreads > 0) readAhead.emplace(hooks.readAheadThreads, mask);
    std::vector<Pending> stack;
    // Raises EInOutError when the directory's subdirectories could not all be read.
    const auto pushChildren = [&](const Listed& dir, const std::string& dirPrefix) {
        if (dir.subdirectoryError != 0) {
            throw EInOutError(platform::InOutCodeFromErrno(dir.subdirectoryError));
        }
        const std::vector<std::string>& names = dir.subdirectories;
        for (auto it = names.rbegin(); it != names.rend(); ++it) {
            Pending pending{JoinPath(dir.path, *it), dirPrefix + *it + "/", nullptr};
            if (readAhead) pending.ahead = readAhead->Add(pending.path);
            stack.push_back(std::move(pending));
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
            if (!firstVisit(next.path)) {
                if (next.ahead) readAhead->Drop(*next.ahead);
                continue;
            }
            Listed children;
            if (next.ahead) {
                Ahead& ahead = *next.ahead;
                readAhead->Take(ahead);
                if (ahead.error) std::rethrow_exception(ahead.error);
                const size_t first = plan.items.size();
                AddItems(ahead.read.listed.path, ahead.read.files, next.prefix, plan.items);
                children = std::move(ahead.read.listed);
                TellListed(*ahead.dir, children, plan.items, first, hooks);
                // A reading the listing made itself is still on the threads' list until they
                // come to it: it keeps no descriptor and no names meanwhile.
                ahead.dir.reset();
                ahead.read = {};
                next.ahead.reset();
            } else {
                const platform::Directory dir = platform::Directory::Open(next.path);
                children = ListDirectory(dir, mask, next.prefix, plan.items, hooks, true);
            }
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

// What an operand is, looked up before the listing takes the operands in turn.
struct OperandKind {
    bool directory = false;
    bool missing = false;
    std::string missingText;  // the I/O error's text, when missing
};

OperandKind LookUpOperand(const std::string& operand) {
    OperandKind kind;
    if (const std::optional<bool> directory = platform::IsDirectoryIfAny(operand)) {
        kind.directory = *directory;
        return kind;  // it is there: nothing is missing
    }
    kind.missing = Missing(operand, &kind.missingText);
    return kind;
}

// A long list of operands (a shell's glob of a large directory) is looked up by several threads,
// each taking the next few operands not yet taken: the listing would otherwise wait for one
// lookup after another before the first file is tested.
std::vector<OperandKind> LookUpOperands(const std::vector<std::string>& operands, int threads) {
    std::vector<OperandKind> kinds(operands.size());
    constexpr size_t kOperandsPerTake = 64;
    constexpr size_t kOperandsPerThread = 256;
    std::atomic<size_t> next{0};
    std::mutex failedLock;
    std::exception_ptr failed;  // the first thread's failure (out of memory), raised after all
    const auto lookUp = [&] {
        try {
            for (;;) {
                const size_t first = next.fetch_add(kOperandsPerTake);
                if (first >= operands.size()) return;
                const size_t end = std::min(operands.size(), first + kOperandsPerTake);
                for (size_t i = first; i < end; ++i) kinds[i] = LookUpOperand(operands[i]);
            }
        } catch (...) {
            next = operands.size();
            const std::lock_guard<std::mutex> hold(failedLock);
            if (!failed) failed = std::current_exception();
        }
    };
    const size_t wanted =
        std::min(static_cast<size_t>(std::max(threads, 1)), operands.size() / kOperandsPerThread);
    std::vector<std::thread> helpers;
    for (size_t i = 1; i < wanted; ++i) {
        try {
            helpers.emplace_back(lookUp);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the others take their share
        }
    }
    lookUp();
    for (auto& helper : helpers) helper.join();
    if (failed) std::rethrow_exception(failed);
    return kinds;
}

// With several operands: each in turn, a DIR's names with the operand in front.
ScanPlan PlanOperands(const std::vector<std::string>& operands, const ScanRequest& request,
                      const ListingHooks& hooks) {
    ScanPlan plan;
    plan.directory = CurrentDirectoryOrDot();
    const std::vector<OperandKind> kinds = LookUpOperands(operands, hooks.operandThreads);
    for (size_t i = 0; i < operands.size(); ++i) {
        if (StopRequested(hooks)) break;
        const std::string& operand = operands[i];
        if (!kinds[i].directory) {
            if (kinds[i].missing) {
                plan.missing.push_back(QuoteName(operand) + ": " + kinds[i].missingText);
            }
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
