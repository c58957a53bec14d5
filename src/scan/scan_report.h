#pragma once
// What a scan found, as data: the verdicts of the tested files in list order, the counts, and
// the warnings met on the way. The text, -0 and JSON forms are written from it (report_writers.h).

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "check/file_verdict.h"
#include "check/scan.h"
#include "scan/scan_cache.h"
#include "scan/scan_plan.h"

namespace velbrin::scan {

enum class WarningKind {
    kMissingFile,          // a FILE operand that does not exist (it is still tested, and fails)
    kUnreadableDirectory,  // a subdirectory, or one DIR operand of several, that cannot be read
    kNoFileMatched,        // a DIR operand whose listing held no file
    kCacheTrouble,         // the verdict cache cannot be used; the scan goes on without it
    kReportTrouble,        // a report beside the scan's own (the HTML page) could not be written
};

struct ScanWarning {
    WarningKind kind;
    // The complaint as velbrin-scan words it after its name: "<name>: File not found.". Names in
    // it are quoted for a terminal.
    std::string text;
};

struct ReportEntry {
    ScanItem item;
    FileVerdict verdict;
};

// How many tested files had each outcome, and the files no reader looked at by extension.
struct OutcomeCounts {
    size_t of[5] = {};  // by Outcome
    // The not-checked files' extensions as their names spell them (".CR2", ".xmp"; "" for a
    // name without one), with how many had each.
    std::map<std::string, size_t> notCheckedByExtension;

    size_t Of(Outcome outcome) const { return of[static_cast<int>(outcome)]; }
    void Add(const ScanItem& item, const FileVerdict& verdict);
};

struct ScanReport {
    // A single DIR operand: the listed directory as the system reports it; otherwise the cwd.
    std::string directory;
    std::string mask;               // the mask applied; empty when no DIR operand was listed
    std::string pathPrefix;         // as the plan's (ScanPlan::pathPrefix)
    Rules rules = Rules::kClassic;  // the rules the files were judged by
    size_t listed = 0;              // files listed to be tested
    // The tested files in list order, when the scan keeps them (ScanHooks::keepFiles); a scan
    // that was stopped holds a prefix of the list.
    std::vector<ReportEntry> files;
    ScanCounts counts;
    OutcomeCounts outcomes;
    std::vector<ScanWarning> warnings;  // in the order they were met
    bool interrupted = false;           // a stop request ended the scan before the end
    // Files were still being tested when the stop's grace ran out: their workers go on alone.
    bool abandoned = false;
    bool cacheUsed = false;  // the request asked for the cache
    CacheStats cache;

    bool AnyUnreadable() const;
};

}  // namespace velbrin::scan
