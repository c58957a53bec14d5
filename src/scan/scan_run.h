#pragma once
// One scan from request to report: lists the operands (the plan), tests the items on the ordered
// pool (through the verdict cache when asked), and gathers the structured report. The front ends
// add what is theirs through hooks: progress, the writing of results as they come, and what
// stops the scan.

#include <exception>
#include <functional>
#include <string>

#include "check/ordered_pool.h"
#include "scan/item_verdict.h"
#include "scan/scan_plan.h"
#include "scan/scan_report.h"
#include "scan/scan_request.h"

namespace velbrin::scan {

// Tests plan.items and hands each verdict to callbacks.report in list order, calling
// callbacks.tick as RunInOrder does. `workers` is the request's (one per processor by default).
using ScanRunner = std::function<void(const ScanPlan& plan, const TestSettings& settings,
                                      int workers, const PoolCallbacks& callbacks)>;

// Raised by a runner to end the scan at once; RunScanRequest passes it on untouched.
class ScanAborted : public std::exception {
public:
    const char* what() const noexcept override { return "the scan was aborted"; }
};

struct ScanHooks {
    // The listing of a tree: files and directories listed so far. Optional.
    std::function<void(size_t files, size_t directories)> listing;
    // Asked while listing and between verdicts: true stops the scan (no more directories are
    // listed, no more files started; those being tested get a grace). Optional.
    std::function<bool()> stopRequested;
    // Each warning as it is met, on the calling thread; the listing's come before begin.
    std::function<void(const ScanWarning&)> warning;
    // The listing is done: the report holds the directory, the mask and the count listed.
    std::function<void(const ScanReport&)> begin;
    // Each tested file, in list order, once the report counts it.
    std::function<void(const ScanReport&, const ReportEntry&)> file;
    // After each batch of verdicts and a few times a second meanwhile: how many files finished
    // of those listed, and the name of the next one to report ("" when none).
    std::function<void(size_t finished, size_t total, const std::string& next)> tick;
    // A stop was asked for: how many files are still being tested.
    std::function<void(size_t busy)> stopping;
    // The tests are over (before the cache writes what waits): tested of listed.
    std::function<void(size_t tested, size_t listed)> scanned;
    // On a worker thread, as soon as item `index` has its verdict (never when `run` tests the
    // items elsewhere). What it uses must live as long as a worker that a stop abandons: hold it
    // by shared_ptr in the function. Optional.
    std::function<void(size_t index, const ScanItem& item, const FileVerdict& verdict)> tested;
    // Tests the items; empty: the ordered pool on this process's threads.
    ScanRunner run;
    // Keep every entry in report.files; a front end that writes each file as it comes may leave
    // them out, so that memory does not grow with the number of files.
    bool keepFiles = true;
};

// Runs the scan. Raises EUnreadableDirectory when a single DIR operand cannot be listed, passes
// on ScanAborted and what the runner and the hooks raise, and any other error of the listing.
ScanReport RunScanRequest(const ScanRequest& request, const ScanHooks& hooks = {});

}  // namespace velbrin::scan
