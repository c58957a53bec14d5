#pragma once
// What a run of velbrin-scan tests, in the order it reports: the files of a directory as the
// File list lists them (and of its subdirectories with -r), or the FILE arguments as given.

#include <string>
#include <vector>

#include "options.h"

namespace velbrin::cli {

struct ScanItem {
    std::string shown;   // the name reported: relative to DIR, or the FILE argument as given
    std::string listed;  // the bare name as the File list holds it; the tests get its upper case
    std::string path;    // the file opened: absolute in DIR mode, the argument in FILE mode
};

struct ScanPlan {
    std::string directory;  // the listed directory as the system reports it; FILE mode: the cwd
    std::string mask;       // the mask applied; empty in FILE mode
    std::vector<ScanItem> items;
    // Subdirectories that -r could not read, each as "<relative path>: <I/O error text>." The
    // scan goes on without them and ends with exit status 2.
    std::vector<std::string> unreadable;
};

// A directory that cannot be listed: the path as given and the Error box's text of the I/O error.
class UnreadableDirectory : public std::runtime_error {
public:
    UnreadableDirectory(const std::string& path, const std::string& text)
        : std::runtime_error(path + ": " + text) {}
};

// Told how the listing of a large tree goes: files and directories listed so far.
using ListingObserver = void (*)(void* context, size_t files, size_t directories);

// Decides between DIR and FILE mode and lists what is to be tested. Raises UsageError for
// a directory mixed with files, UnreadableDirectory when DIR cannot be listed. Changes the
// process's current directory in DIR mode (the File list lives there while it reads).
ScanPlan MakeScanPlan(const Options& options, ListingObserver observer = nullptr,
                      void* context = nullptr);

// FILE mode's item for one FILE argument: shown and opened as given, tested by its base name.
ScanItem FileItem(const std::string& operand);

// DIR mode alone: the files of dir as the File list lists them with mask, and with recursive
// those of its subdirectories. Raises UnreadableDirectory when dir cannot be listed. Changes
// the process's current directory, as MakeScanPlan does.
ScanPlan ListDirectoryPlan(const std::string& dir, const std::string& mask, bool recursive,
                           ListingObserver observer = nullptr, void* context = nullptr);

}  // namespace velbrin::cli
