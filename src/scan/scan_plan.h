#pragma once
// What a scan tests, in the order it reports: for each operand in the order given, a FILE as
// it is, or the files of a DIR as the File list lists them (and of its subdirectories when
// recursive).

#include <functional>
#include <string>
#include <vector>

#include "names/quote.h"
#include "scan/scan_request.h"

namespace velbrin::scan {

struct ScanItem {
    // The name reported: the FILE operand as given, or a DIR's file as the DIR operand, "/" and
    // its path inside the DIR; a single DIR operand's files relative to it.
    std::string shown;
    std::string listed;  // the bare name as the File list holds it; the tests get its upper case
    std::string path;    // the file opened: absolute for a DIR's file, the FILE operand as given
};

struct ScanPlan {
    // A single DIR operand: the listed directory as the system reports it; otherwise the cwd.
    std::string directory;
    std::string mask;  // the mask applied; empty when no DIR operand was listed
    // What makes an item's shown name a path usable from the current directory, as find DIR
    // prints it: a single DIR operand with "/" after it ("./" when there was none); empty when
    // the shown names are such paths already.
    std::string pathPrefix;
    std::vector<ScanItem> items;
    // Directories that could not be read: subdirectories that a recursive listing met, and DIR
    // operands when there are several, each as "<name>: <I/O error text>." with the name quoted for
    // a terminal. The scan goes on without them and ends with exit status 2.
    std::vector<std::string> unreadable;
    // FILE operands that do not exist, as "<name>: File not found." They are still tested (and
    // fail), but said on stderr first.
    std::vector<std::string> missing;
    // DIR operands (as given) whose listing held no file.
    std::vector<std::string> unmatched;
};

// How a listing of a large tree is told how it goes (files and directories listed so far), and
// asked whether to stop (a stopped listing lists no more directories).
struct ListingHooks {
    std::function<void(size_t files, size_t directories)> progress;  // optional
    std::function<bool()> stopRequested;                             // optional
    // Each directory whose files were just listed: its absolute path, a descriptor open on it
    // (for the call only), and the items so far, of which items[first..] are its files, each
    // named by its name in it. Optional.
    std::function<void(const std::string& directory, int fd, const std::vector<ScanItem>& items,
                       size_t first)>
        directoryListed;
    // Threads that open, read and sort the directories of a recursive listing ahead of it, in
    // the order it will come to them; 0 (or a listing that is not recursive): each directory is
    // read when the listing comes to it. The items, their order and the unreadable directories
    // are the same either way.
    int readAheadThreads = 0;
    // Threads that look up a long list of operands (whether each is a directory, or missing)
    // before the listing takes them in turn; 0 or 1: the listing's own thread alone.
    int operandThreads = 0;
};

// Lists what is to be tested. A single operand that is not a directory and does not exist is
// taken for a directory; a single DIR operand that cannot be listed raises
// EUnreadableDirectory. Directories are read through their descriptors: the process's current
// directory never changes.
ScanPlan MakeScanPlan(const ScanRequest& request, const ListingHooks& hooks = {});

// A FILE operand's item: shown and opened as given, tested by its base name.
ScanItem FileItem(const std::string& operand);

// A single DIR operand's listing: the files of dir as the File list lists them with mask, and
// with recursive those of its subdirectories, named relative to dir. Raises EUnreadableDirectory
// when dir cannot be listed. Leaves the current directory alone, as MakeScanPlan does.
ScanPlan ListDirectoryPlan(const std::string& dir, const std::string& mask, bool recursive,
                           const ListingHooks& hooks = {});

}  // namespace velbrin::scan
