#include "base/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>  // brings __GLIBC__ where the C library is glibc
#include <ctime>
#include <initializer_list>
#include <mutex>
#include <new>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "base/errors.h"

namespace velbrin::platform {

namespace {

// Closes a descriptor on every path.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Gives the descriptor up: it is no longer closed here.
    int release() { return std::exchange(fd_, -1); }
    // Closes now and reports whether the close succeeded.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// Opens for reading without ever blocking: a FIFO or a device opened here must not hold the scan.
int OpenForReading(const std::string& path) {
    // A NUL byte would cut the path short at the system: it names nothing.
    if (path.find('\0') != std::string::npos) {
        errno = EINVAL;
        return -1;
    }
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

bool IsRegularDescriptor(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Whether another process holds the file open for writing. A read lease cannot be taken while
// anyone has the file open for writing; the lease is released at once. Where no lease can be
// taken at all (a file of another owner, a file system without leases) the answer is no, and the
// open goes ahead.
//
// A lease that is broken while we hold it (someone opens the file for writing in between) is
// signalled with SIGIO, whose default action ends the process. The host process's handling of
// SIGIO is not ours to change: the signal is directed at this thread alone (the descriptor's
// owner, which taking the lease keeps once set), blocked here meanwhile, and taken back before
// the thread's own mask returns.
// Set on a thread that keeps SIGIO blocked for good (BlockLeaseBreaksOnThisThread), with the
// thread's id, asked once.
thread_local bool leaseBreaksBlocked = false;
thread_local pid_t leaseThreadId = 0;

// Takes a read lease on fd as the calling thread, directing its break here, and releases it:
// false when a lease cannot be taken because someone has the file open for writing.
bool LeaseRefusedForWriting(int fd, pid_t thread) {
    struct f_owner_ex owner {};
    owner.type = F_OWNER_TID;
    owner.pid = thread;
    if (::fcntl(fd, F_SETOWN_EX, &owner) != 0) return false;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        return false;
    }
    return errno == EAGAIN;
}

bool OpenForWritingElsewhere(int fd) {
    if (leaseBreaksBlocked) {
        // A break that comes meanwhile stays pending on this thread, blocked, and never reaches
        // the process: nothing to take back, nor any mask to set.
        return LeaseRefusedForWriting(fd, leaseThreadId);
    }
    sigset_t io;
    sigemptyset(&io);
    sigaddset(&io, SIGIO);
    sigset_t saved;
    if (::pthread_sigmask(SIG_BLOCK, &io, &saved) != 0) return false;
    sigset_t pendingBefore;
    sigemptyset(&pendingBefore);
    ::sigpending(&pendingBefore);
    const bool ioWasPending = sigismember(&pendingBefore, SIGIO) == 1;
    const bool writing = LeaseRefusedForWriting(fd, ::gettid());
    // A break that came meanwhile waits on this thread: taken here, it never reaches the
    // process. One that was already waiting before is the host's, and stays.
    if (!ioWasPending) {
        const struct timespec now {};
        while (::sigtimedwait(&io, nullptr, &now) == SIGIO) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return writing;
}

constexpr size_t kRecycledBufferLimit = size_t{64} << 20;

// The thread's recycled read buffer, its size that of the last read (the bytes up to it need no
// zero-filling when the buffer is taken again).
thread_local std::vector<uint8_t> recycledBuffer;

// Gives the kernel advice on the whole pages within [data, data + size); only a hint.
void AdviseWholePages(void* data, size_t size, std::initializer_list<int> advice) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const auto address = reinterpret_cast<uintptr_t>(data);
    const auto begin = (address + page - 1) / page * page;
    const auto end = (address + size) / page * page;
    if (end <= begin) return;
    void* const first = static_cast<char*>(data) + (begin - address);
    for (const int a : advice) ::madvise(first, end - begin, a);
}

// Maps in a new buffer of several megabytes at once, in huge pages where the system has them
// to give, instead of one page fault per 4 KiB page on first use: on a virtual machine a page
// fault can cost more than reading the page.
void PrefaultLargeBuffer(uint8_t* data, size_t size) {
    constexpr size_t kLarge = size_t{1} << 20;
    if (size >= kLarge) AdviseWholePages(data, size, {MADV_HUGEPAGE, MADV_POPULATE_WRITE});
}

std::atomic<ReadFaultHook> readFaultHook{nullptr};

// One read(2), unless a test makes it fail.
ssize_t ReadSome(int fd, void* data, size_t size, const std::string& path, size_t offset) {
    if (const ReadFaultHook hook = readFaultHook.load(std::memory_order_relaxed);
        hook != nullptr && hook(path, offset)) {
        errno = EIO;
        return -1;
    }
    return ::read(fd, data, size);
}

// Reads until the end of the file, retrying interrupted reads. Returns false on a read error.
// The buffer takes the size the file had when it was opened, so that the usual read neither
// reallocates nor copies; only a file that has grown since makes it grow. An empty `out` takes
// the thread's recycled buffer first.
bool ReadAll(int fd, std::vector<uint8_t>& out, size_t sizeHint, const std::string& path) {
    if (out.capacity() == 0 && sizeHint <= recycledBuffer.capacity()) out.swap(recycledBuffer);
    if (sizeHint > out.capacity()) {
        // Larger than any file before: a new buffer, with room for a somewhat larger file next
        // time, and nothing of the old one copied into it.
        std::vector<uint8_t>().swap(out);
        out.reserve(ReadBufferCapacity(sizeHint));
        PrefaultLargeBuffer(out.data(), out.capacity());
    }
    out.resize(sizeHint);
    size_t filled = 0;
    for (;;) {
        ssize_t got = 0;
        if (filled < out.size()) {
            got = ReadSome(fd, out.data() + filled, out.size() - filled, path, filled);
            if (got > 0) {
                filled += static_cast<size_t>(got);
                continue;
            }
        } else {
            // Full: a small read tells the end of the file from more bytes.
            uint8_t more[1 << 16];
            got = ReadSome(fd, more, sizeof more, path, filled);
            if (got > 0) {
                out.insert(out.end(), more, more + got);
                filled = out.size();
                continue;
            }
        }
        if (got < 0 && errno == EINTR) continue;
        out.resize(filled);
        return got == 0;
    }
}

// A path with a NUL byte in it would be cut short at that byte by every system call: it names
// nothing, and must never reach the system as the shorter path.
bool HasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

bool StatFollowing(const std::string& path, struct stat& st) {
    return !HasNul(path) && ::stat(path.c_str(), &st) == 0;
}

// Closes a directory stream on every path, also when a visitor throws.
class DirectoryStream {
public:
    explicit DirectoryStream(DIR* dir) : dir_(dir) {}
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;
    ~DirectoryStream() {
        if (dir_ != nullptr) ::closedir(dir_);
    }
    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

// Whether a directory entry is a regular file, or a link that leads to one. The entry's type from
// the directory spares a stat for the common case.
bool IsPlainFileEntry(int dirFd, const struct dirent& entry) {
    switch (entry.d_type) {
        case DT_REG:
            return true;
        case DT_LNK:
        case DT_UNKNOWN: {
            struct stat st {};
            return ::fstatat(dirFd, entry.d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
        }
        default:
            return false;
    }
}

}  // namespace

int InOutCodeFromErrno(int err) {
    switch (err) {
        case ENOENT:
            return 2;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
        case EINVAL:
            return 3;
        case EMFILE:
        case ENFILE:
            return 4;
        case EACCES:
        case EPERM:
            return 5;
        case ENOSPC:
        case EDQUOT:
            return 101;
        case EIO:
            return 1117;  // an I/O device error, kept apart from "File access denied"
        default:
            return err;
    }
}

namespace {

FileIdentity IdentityOf(const struct stat& st) {
    FileIdentity id;
    id.known = true;
    id.device = static_cast<uint64_t>(st.st_dev);
    id.inode = static_cast<uint64_t>(st.st_ino);
    id.size = static_cast<uint64_t>(st.st_size);
    id.modifiedSeconds = st.st_mtim.tv_sec;
    id.modifiedNanoseconds = st.st_mtim.tv_nsec;
    id.changedSeconds = st.st_ctim.tv_sec;
    id.changedNanoseconds = st.st_ctim.tv_nsec;
    return id;
}

// Opens a plain file for reading that no other process has open for writing, and gives its
// status; anything else fails as the file not opened ("Cannot open file <shownName>").
FileDescriptor OpenPlainFileForReading(const std::string& path, const std::string& shownName,
                                       struct stat* st) {
    const auto cannotOpen = [&] {
        return EFOpenError(FormatMessage(msg::kCannotOpenFile, shownName));
    };
    FileDescriptor fd(OpenForReading(path));
    if (fd.get() < 0) throw cannotOpen();
    if (::fstat(fd.get(), st) != 0 || !S_ISREG(st->st_mode)) throw cannotOpen();
    if (OpenForWritingElsewhere(fd.get())) throw cannotOpen();
    return fd;
}

std::optional<std::vector<uint8_t>> ReadFileDenyWriteIn(const std::string& path,
                                                        const std::string& shownName,
                                                        const FileIdentity* known,
                                                        FileIdentity* identity,
                                                        const AdmitRead* admit) {
    struct stat st {};
    FileDescriptor fd = OpenPlainFileForReading(path, shownName, &st);
    const FileIdentity now = IdentityOf(st);
    if (identity != nullptr) *identity = now;
    if (known != nullptr && known->known && *known == now) return std::nullopt;
    std::vector<uint8_t> bytes;
    if (admit != nullptr && *admit) bytes = (*admit)(static_cast<uint64_t>(st.st_size));
    try {
        if (!ReadAll(fd.get(), bytes, static_cast<size_t>(st.st_size), path))
            throw EReadFault(msg::kStreamRead);
    } catch (const std::bad_alloc&) {
        throw EStreamError(msg::kStreamOutOfMemory);
    } catch (const std::length_error&) {
        throw EStreamError(msg::kStreamOutOfMemory);
    }
    return bytes;
}

}  // namespace

OpenedFile::OpenedFile(const std::string& path, const std::string& shownName) : path_(path) {
    struct stat st {};
    FileDescriptor fd = OpenPlainFileForReading(path, shownName, &st);
    identity_ = IdentityOf(st);
    fd_ = fd.get();
    static_cast<void>(fd.release());
}

OpenedFile::~OpenedFile() {
    if (fd_ >= 0) ::close(fd_);
    if (sink_ >= 0) ::close(sink_);
}

long long OpenedFile::ReadAt(uint64_t offset, void* data, size_t size) const noexcept {
    size_t filled = 0;
    while (filled < size) {
        if (const ReadFaultHook hook = readFaultHook.load(std::memory_order_relaxed);
            hook != nullptr && hook(path_, static_cast<size_t>(offset + filled))) {
            return -1;
        }
        const ssize_t got = ::pread(fd_, static_cast<char*>(data) + filled, size - filled,
                                    static_cast<off_t>(offset + filled));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        filled += static_cast<size_t>(got);
    }
    return static_cast<long long>(filled);
}

bool OpenedFile::ReadThrough(uint64_t offset, uint64_t size) const noexcept {
    // The bytes go from the file's cache to /dev/null (sendfile(2)), which drops them.
    if (sink_ < 0) sink_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (sink_ < 0) return false;
    uint64_t done = 0;
    while (done < size) {
        // A test's failing disk is asked every 64 KiB, as a read in pieces would ask it.
        const ReadFaultHook hook = readFaultHook.load(std::memory_order_relaxed);
        if (hook != nullptr && hook(path_, static_cast<size_t>(offset + done))) break;
        const uint64_t step =
            hook != nullptr ? std::min<uint64_t>(size - done, 64 << 10) : size - done;
        auto at = static_cast<off_t>(offset + done);
        const ssize_t got = ::sendfile(sink_, fd_, &at, static_cast<size_t>(step));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<uint64_t>(got);
    }
    return done == size;
}

void SetReadFaultHook(ReadFaultHook hook) noexcept { readFaultHook.store(hook); }

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
namespace {

// Set by TuneAllocatorForScans before any thread starts, and read by the scan's workers.
bool allocatorTunedForScans = false;

// One for the program's own thread and one for each processor it may run on.
int ArenasForScans() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 2;
    return 1 + std::max(1, CPU_COUNT(&set));
}

}  // namespace
#endif

void TuneAllocatorForScans() {
    // AddressSanitizer brings its own allocator, which would only poison the block below.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    // mallopt is not thread-safe: each program calls this first in main, before any thread.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);  // NOLINT(concurrency-mt-unsafe): before any thread
    mallopt(M_TRIM_THRESHOLD, 512 << 20);  // NOLINT(concurrency-mt-unsafe): before any thread
    // An arena for each processor besides the main thread's. libjpeg takes and frees its pools
    // for every file (about fifteen blocks of a few kilobytes, too large for the per-thread
    // cache): with one arena for all workers they queued for its lock, which took most of the
    // time of six workers on small files. A worker's arena keeps what it frees for the worker's
    // next file; a block too large for an arena's 64 MiB heaps is mapped for itself there and
    // given back when freed, while a budget's kept buffers stay where they are. The peaks of
    // bench/budget.sh were those of one arena.
    mallopt(M_ARENA_MAX, ArenasForScans());  // NOLINT(concurrency-mt-unsafe): before any thread
    // Below the mmap threshold a block comes from the heap and, freed, stays there as its top,
    // with the mark; later blocks are carved out of it.
    constexpr size_t kHugePageHeap = size_t{128} << 20;
    if (void* block = std::malloc(kHugePageHeap)) {
        AdviseWholePages(block, kHugePageHeap, {MADV_HUGEPAGE});
        std::free(block);
    }
    allocatorTunedForScans = true;
#endif
}

void TuneAllocatorForThisWorker() noexcept {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    if (!allocatorTunedForScans) return;
    // A worker's arena grows its heap by one mprotect(2) for each block that does not fit, each
    // taking the process's memory map for writing while the other workers fault pages in: grown
    // once here, and its top kept (freed, it stays below the trim threshold), it is carved from
    // without a call. The block fits in an arena's first heap of 64 MiB.
    constexpr size_t kWorkerHeap = size_t{48} << 20;
    if (void* block = std::malloc(kWorkerHeap)) {
        AdviseWholePages(block, kWorkerHeap, {MADV_HUGEPAGE});
        std::free(block);
    }
#endif
}

LargeDecodeMemoryGiveBack::~LargeDecodeMemoryGiveBack() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    constexpr uint64_t kLargeDecode = uint64_t{64} << 20;
    if (allocatorTunedForScans && bytes_ >= kLargeDecode) malloc_trim(0);
#endif
}

void BlockLeaseBreaksOnThisThread() noexcept {
    sigset_t io;
    sigemptyset(&io);
    sigaddset(&io, SIGIO);
    if (::pthread_sigmask(SIG_BLOCK, &io, nullptr) != 0) return;
    leaseThreadId = ::gettid();
    leaseBreaksBlocked = true;
}

void RecycleReadBuffer(std::vector<uint8_t>&& buffer) noexcept {
    if (buffer.capacity() <= recycledBuffer.capacity()) return;
    if (buffer.capacity() > kRecycledBufferLimit) return;
    recycledBuffer = std::move(buffer);
}

std::vector<uint8_t> ReadFileDenyWrite(const std::string& path, const std::string& shownName,
                                       FileIdentity* identity, const AdmitRead* admit) {
    return *ReadFileDenyWriteIn(path, shownName, nullptr, identity, admit);
}

size_t ReadBufferCapacity(size_t size) { return size + std::min(size / 4, size_t{8} << 20); }

std::optional<std::vector<uint8_t>> ReadFileDenyWriteUnlessUnchanged(const std::string& path,
                                                                     const std::string& shownName,
                                                                     const FileIdentity& known) {
    return ReadFileDenyWriteIn(path, shownName, &known, nullptr, nullptr);
}

bool FileExistsWithDosTime(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    return HasDosTime(st.st_mtime);
}

bool HasDosTime(int64_t modifiedSeconds) {
    std::tm local{};
    const auto when = static_cast<std::time_t>(modifiedSeconds);
    if (::localtime_r(&when, &local) == nullptr) return false;
    const int year = local.tm_year + 1900;
    return year >= 1980 && year <= 2107;
}

uint16_t ReadHeaderWord(const std::string& path) {
    FileDescriptor fd(OpenForReading(path));
    if (fd.get() < 0) throw EInOutError(InOutCodeFromErrno(errno));
    if (!IsRegularDescriptor(fd.get())) throw EInOutError(5);
    uint8_t word[2] = {0, 0};
    size_t got = 0;
    while (got < sizeof word) {
        const ssize_t n = ::read(fd.get(), word + got, sizeof word - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EInOutError(InOutCodeFromErrno(errno));
        if (n == 0) throw EInOutError(100);
        got += static_cast<size_t>(n);
    }
    if (!fd.close()) throw EInOutError(InOutCodeFromErrno(errno));
    return static_cast<uint16_t>(word[0] | (word[1] << 8));
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return StatFollowing(path, st) && S_ISREG(st.st_mode);
}

std::optional<uint64_t> RegularFileSize(const std::string& path) {
    struct stat st {};
    if (!StatFollowing(path, st) || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return StatFollowing(path, st) && S_ISDIR(st.st_mode);
}

std::optional<bool> IsDirectoryIfAny(const std::string& path) {
    struct stat st {};
    if (!StatFollowing(path, st)) return std::nullopt;
    return S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return StatFollowing(path, st) && !S_ISDIR(st.st_mode);
}

bool AreDistinctEntries(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    if (!StatFollowing(a, sa) || !StatFollowing(b, sb)) return false;
    return sa.st_dev != sb.st_dev || sa.st_ino != sb.st_ino;
}

namespace {

// How a listing went: the errno of a refused opening, or of a read that failed part-way.
struct Listing {
    int openError = 0;
    int readError = 0;
};

// Calls visit with the directory's descriptor and every entry whose name does not begin with "."
// (hidden entries, and "." and ".." with them).
Listing ForEachVisibleEntry(int at, const std::string& dir,
                            const std::function<void(int fd, const struct dirent&)>& visit) {
    if (HasNul(dir)) return {EINVAL, 0};
    const int fd = ::openat(at, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {errno, 0};
    DirectoryStream stream(::fdopendir(fd));
    if (stream.get() == nullptr) {
        const int err = errno;
        ::close(fd);
        return {err, 0};
    }
    for (;;) {
        errno = 0;
        const struct dirent* entry = ::readdir(stream.get());
        if (entry == nullptr) return {0, errno};
        if (entry->d_name[0] == '.') continue;
        visit(fd, *entry);
    }
}

}  // namespace

static_assert(kCurrentDirectory == AT_FDCWD);

Directory Directory::Open(const std::string& path, int at) {
    if (HasNul(path)) throw EInOutError(InOutCodeFromErrno(EINVAL));
    const int fd = ::openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw EInOutError(InOutCodeFromErrno(errno));
    Directory dir(fd);
    // A name looked up in it, even ".", needs the right to search it.
    struct stat st {};
    if (::fstatat(fd, ".", &st, 0) != 0) throw EInOutError(InOutCodeFromErrno(errno));
    return dir;
}

Directory& Directory::operator=(Directory&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Directory::~Directory() {
    if (fd_ >= 0) ::close(fd_);
}

std::pair<uint64_t, uint64_t> Directory::Identity() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return {0, 0};
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::string Directory::Path() const {
    // What the kernel knows the descriptor by: the path the current directory would read as.
    const std::string link = "/proc/self/fd/" + std::to_string(fd_);
    std::vector<char> buffer(PATH_MAX + 1);
    for (;;) {
        const ssize_t got = ::readlink(link.c_str(), buffer.data(), buffer.size());
        if (got < 0) throw EInOutError(InOutCodeFromErrno(errno));
        if (static_cast<size_t>(got) < buffer.size()) {
            std::string path(buffer.data(), static_cast<size_t>(got));
            // A directory that was removed, or one outside this process's root, has no path.
            struct stat st {};
            if (path.empty() || path[0] != '/' || ::fstat(fd_, &st) != 0 || st.st_nlink == 0) {
                throw EInOutError(InOutCodeFromErrno(ENOENT));
            }
            return path;
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool ForEachPlainFile(int at, const std::string& dir,
                      const std::function<void(const std::string&)>& visit) {
    // A read error ends the listing: what was seen so far stands.
    const Listing listing = ForEachVisibleEntry(at, dir, [&](int fd, const struct dirent& entry) {
        if (IsPlainFileEntry(fd, entry)) visit(std::string(entry.d_name));
    });
    return listing.openError == 0;
}

namespace {

// Whether a directory entry is a real directory (not a link to one). The entry's type from the
// directory spares a stat for each file; a file system that does not give it is asked.
bool IsSubdirectoryEntry(int dirFd, const struct dirent& entry) {
    if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
    struct stat st {};
    return ::fstatat(dirFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int ForEachPlainFileAndSubdirectory(int dirFd,
                                    const std::function<void(const std::string&)>& plainFile,
                                    const std::function<void(const std::string&)>& subdirectory) {
    const Listing listing =
        ForEachVisibleEntry(dirFd, ".", [&](int fd, const struct dirent& entry) {
            if (plainFile && IsPlainFileEntry(fd, entry)) {
                plainFile(std::string(entry.d_name));
            } else if (subdirectory && IsSubdirectoryEntry(fd, entry)) {
                subdirectory(std::string(entry.d_name));
            }
        });
    return listing.openError != 0 ? listing.openError : listing.readError;
}

std::string CurrentDirectory() {
    std::vector<char> buffer(PATH_MAX + 1);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
        if (errno != ERANGE) throw EInOutError(InOutCodeFromErrno(errno));
        buffer.resize(buffer.size() * 2);
    }
}

void SetCurrentDirectory(const std::string& path) {
    if (HasNul(path)) throw EInOutError(InOutCodeFromErrno(EINVAL));
    if (::chdir(path.c_str()) != 0) throw EInOutError(InOutCodeFromErrno(errno));
}

bool TrySetCurrentDirectory(const std::string& path) noexcept {
    return !HasNul(path) && ::chdir(path.c_str()) == 0;
}

}  // namespace velbrin::platform
