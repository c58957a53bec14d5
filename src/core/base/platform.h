#pragma once
// The thin layer between Velbrin and the operating system: opening files for reading,
// the process's current directory, and the codes of I/O errors.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velbrin::platform {

// What tells one state of a file's content from another as its open sees it: device, inode,
// size, and the modification and change times to the nanosecond. Unset (`known` false) matches
// nothing.
struct FileIdentity {
    bool known = false;
    uint64_t device = 0, inode = 0, size = 0;
    int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
    int64_t changedSeconds = 0, changedNanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The whole content of a regular file, opened for reading only while no other process holds it
// open for writing. Fails with EFOpenError "Cannot open file <shownName>" when the file is
// missing, unreadable, not a regular file or open for writing elsewhere; with EStreamError when
// there is no memory for its bytes; with EReadError when reading fails part-way.
// `identity` (optional) receives the file's identity at that open.
// `admit` (optional) is asked before any memory is taken for the bytes, with the size of the file
// once it is open: it may wait (for a scan's memory budget), and gives the buffer to read into
// (empty: the thread's recycled buffer where it holds the file, else a new one).
using AdmitRead = std::function<std::vector<uint8_t>(uint64_t size)>;
std::vector<uint8_t> ReadFileDenyWrite(const std::string& path, const std::string& shownName,
                                       FileIdentity* identity = nullptr,
                                       const AdmitRead* admit = nullptr);

// A regular file open for reading piece by piece, opened under ReadFileDenyWrite's checks and
// errors: for a reader that reads a file larger than a scan's memory budget where it lies,
// instead of holding all of it.
class OpenedFile {
public:
    OpenedFile(const std::string& path, const std::string& shownName);
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    ~OpenedFile();
    uint64_t Size() const { return identity_.size; }
    const FileIdentity& Identity() const { return identity_; }
    // Reads up to `size` bytes at `offset` (fewer only at the end of the file), retrying
    // interrupted reads; -1 when the system fails the read. Never raises: a C library's client
    // procedure calls it.
    long long ReadAt(uint64_t offset, void* data, size_t size) const noexcept;
    // Reads `size` bytes at `offset` and keeps none of them: the system reads them (into its
    // cache, a disk's failure reported as a read's) and copies nothing out, for bytes whose
    // values nothing needs. False when the system fails the read or cannot read so, or when the
    // file ends first. Never raises.
    bool ReadThrough(uint64_t offset, uint64_t size) const noexcept;

private:
    int fd_ = -1;
    mutable int sink_ = -1;  // /dev/null, for ReadThrough, once it is asked
    std::string path_;
    FileIdentity identity_;
};

// The capacity a read gives the new buffer of a file of `size` bytes: room for a somewhat larger
// file next time.
size_t ReadBufferCapacity(size_t size);

// The same open, checks and errors as ReadFileDenyWrite; but when the open file is still the one
// `known` describes (an earlier read's identity), reads nothing and returns nothing, the earlier
// read's bytes being the file's content.
std::optional<std::vector<uint8_t>> ReadFileDenyWriteUnlessUnchanged(const std::string& path,
                                                                     const std::string& shownName,
                                                                     const FileIdentity& known);

// For tests of what a failing disk does: when set, each read of a file's bytes by
// ReadFileDenyWrite asks it first, with the file's path and the bytes read so far; true fails
// that read as a device's I/O error would (EIO). Unset (nullptr) unless a test sets it.
using ReadFaultHook = bool (*)(const std::string& path, size_t offset);
void SetReadFaultHook(ReadFaultHook hook) noexcept;

// Sets the C library's allocator up for a scan of large files; a program that scans calls it
// first thing in main, before any thread starts. Each file's bytes, and a progressive picture's
// coefficients, take megabytes that are freed again after the file: they are kept for the next
// file instead of going back to the system, in an arena for each processor (so that workers do
// not queue for one lock), and the first 128 MiB of the main heap are marked as worth huge
// pages, so that one fault maps 2 MiB where it would map 4 KiB (on a virtual machine a page
// fault can cost more than decoding the page).
// The price: the peak can be somewhat above what one file needs. Nothing with another C library.
void TuneAllocatorForScans();

// For a scan's worker, called first thing on it: where TuneAllocatorForScans set the allocator
// up, grows the worker's own arena once to a size that holds the blocks of most files, in huge
// pages, instead of by a call for every block that does not fit. Does nothing otherwise (in a
// host's process, say).
void TuneAllocatorForThisWorker() noexcept;

// Declared after a large decode's reservation and before the decoder's objects, so that it ends
// after them: where TuneAllocatorForScans set the allocator up and the decode was reckoned at
// 64 MiB or more, hands the free pages of every arena back to the system. A worker's arena would
// otherwise keep what the decoder freed, and every worker's arena its own largest decode, beyond
// what the budget lets the workers hold at once. Does nothing otherwise.
class LargeDecodeMemoryGiveBack {
public:
    explicit LargeDecodeMemoryGiveBack(uint64_t bytes) noexcept : bytes_(bytes) {}
    LargeDecodeMemoryGiveBack(const LargeDecodeMemoryGiveBack&) = delete;
    LargeDecodeMemoryGiveBack& operator=(const LargeDecodeMemoryGiveBack&) = delete;
    ~LargeDecodeMemoryGiveBack();

private:
    uint64_t bytes_;
};

// For a thread the library starts and ends itself (a scan's worker), called first thing on it:
// blocks SIGIO on the thread for the rest of its life, so that the reads there check for other
// writers without setting the thread's signal mask and taking it back for every file. A lease
// break directed at the thread then stays pending there until the thread ends, reaching neither
// the process nor its handler. Never for a thread of the host's.
void BlockLeaseBreaksOnThisThread() noexcept;

// Takes back a read's buffer whose bytes are no longer needed: the thread's next
// ReadFileDenyWrite reads into it, neither zero-filling it nor faulting in fresh pages. Only the
// largest buffer of a thread is kept, and none above 64 MiB.
void RecycleReadBuffer(std::vector<uint8_t>&& buffer) noexcept;

// True when path names an existing entry that is not a directory and whose last-write time, in
// local time, falls in the years 1980 to 2107 (what an MS-DOS date and time can hold).
bool FileExistsWithDosTime(const std::string& path);
// The same test of the time alone: whether `modifiedSeconds` (seconds since the epoch), in local
// time, falls in the years 1980 to 2107.
bool HasDosTime(int64_t modifiedSeconds);

// The first two bytes of a file as a little-endian word. Opens with read access only and shares
// the file freely. Raises EInOutError: the open's reason, or code 100 when fewer than 2 bytes
// can be read.
uint16_t ReadHeaderWord(const std::string& path);

// True when path names a regular file (after following symbolic links).
bool IsRegularFile(const std::string& path);
// The size of the regular file path names (after following symbolic links); nothing for anything
// else.
std::optional<uint64_t> RegularFileSize(const std::string& path);
// True when path names a directory (after following symbolic links).
bool IsDirectory(const std::string& path);
// Whether path names a directory (after following symbolic links); nothing when the system
// cannot tell (nothing of that name, no search permission, a NUL in the path).
std::optional<bool> IsDirectoryIfAny(const std::string& path);
// True when path names an existing entry that is not a directory (after following symbolic
// links): what counts as "a file of that name exists" when a typed path is taken apart.
bool FileExists(const std::string& path);
// True when both paths name existing entries (after following symbolic links) and these are two
// different entries, such as /x/Pics and /x/pics on a file system that tells letter case apart.
bool AreDistinctEntries(const std::string& a, const std::string& b);

// Where a relative path is taken from when no directory is given: the process's current
// directory (the value of AT_FDCWD).
inline constexpr int kCurrentDirectory = -100;

// A directory held open by its descriptor, for listing it and what lies under it without ever
// changing the process's current directory. Closed on destruction.
class Directory {
public:
    // Opens path (relative to the directory `at`, unless it begins with "/"). Raises
    // EInOutError with the code the system gives when the directory cannot be entered or its
    // entries cannot be read: entering one is not enough, as one that may be entered but not
    // read would list as empty; nor is reading, as its files could not be opened. A path holding
    // a NUL byte names nothing and is refused with code 3.
    static Directory Open(const std::string& path, int at = kCurrentDirectory);
    Directory(Directory&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Directory& operator=(Directory&& other) noexcept;
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    ~Directory();

    int Descriptor() const { return fd_; }
    // Its device and inode, which tell one directory reached twice (through a bind mount, say).
    std::pair<uint64_t, uint64_t> Identity() const;
    // Its path as the system reports it: absolute, symbolic links resolved ("/" at the root, no
    // trailing "/" otherwise), as the current directory would read once changed to it. Raises
    // EInOutError when it cannot be told (the directory was removed, for instance).
    std::string Path() const;

private:
    explicit Directory(int fd) : fd_(fd) {}
    int fd_;
};

// Calls visit with the name of every plain file in directory dir (relative to the directory
// `at` unless it begins with "/"): a regular file, or a symbolic link that leads to one.
// Left out: directories, every other kind of entry (FIFOs, sockets, devices, dangling links) and
// hidden entries, whose names begin with ".". Names are passed as the exact bytes the directory
// holds. Returns false, having visited nothing, when the directory cannot be opened; a read that
// fails part-way ends the listing quietly. Exceptions thrown by visit pass through.
bool ForEachPlainFile(int at, const std::string& dir,
                      const std::function<void(const std::string&)>& visit);

// One reading of the directory open as dirFd for a recursive listing: plainFile with each name
// ForEachPlainFile(dirFd, ".", ...) would visit (unless plainFile is empty), and subdirectory with
// the name of every subdirectory that -r descends into (unless it is empty): real directories
// only (a symbolic link to a directory could lead out of the tree or round in a circle), hidden
// ones left out, in the directory's own order. Returns 0, or the errno of an opening refused
// (nothing visited) or of a read that failed part-way (what was read has been visited).
// Exceptions thrown by the visitors pass through.
int ForEachPlainFileAndSubdirectory(int dirFd,
                                    const std::function<void(const std::string&)>& plainFile,
                                    const std::function<void(const std::string&)>& subdirectory);

// The process's current directory, as the system reports it ("/" at the root, no trailing "/"
// otherwise). Raises EInOutError when it cannot be read (it was deleted, for instance).
std::string CurrentDirectory();
// Changes the process's current directory. Raises EInOutError with the mapped code on refusal;
// a path holding a NUL byte names nothing and is refused with code 3.
void SetCurrentDirectory(const std::string& path);
// The same without raising: whether the change succeeded. For setting a saved directory back.
bool TrySetCurrentDirectory(const std::string& path) noexcept;

// The I/O error code that stands for a reason Linux gives (errno). This is the one place where
// Linux's reasons meet the codes of the I/O error:
//   ENOENT                                -> 2   "File not found"
//   ENOTDIR, ENAMETOOLONG, ELOOP, EINVAL  -> 3   "Invalid filename"
//   EMFILE, ENFILE                        -> 4   "Too many open files"
//   EACCES, EPERM                         -> 5   "File access denied"
//   ENOSPC, EDQUOT                        -> 101 "Disk full"
//   EIO                                   -> 1117 "I/O error 1117" (a device error, not a refusal)
//   anything else                         -> the errno itself, "I/O error <errno>"
int InOutCodeFromErrno(int err);

}  // namespace velbrin::platform
