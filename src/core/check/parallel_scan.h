#pragma once
// The bad-image scan on worker threads: the same verdicts, Results box text and summary as
// BadImageScan, in list order, whatever the number of threads, and a scan that can be cancelled.
//
// The caller's thread reads the list, owns the Results box and takes the verdicts (Pump); the
// workers only test files, each into a picture holder of its own.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "check/ordered_pool.h"
#include "check/picture_holder.h"
#include "check/scan.h"

namespace velbrin {

// Makes the checker for one file, on a worker thread; the checker loads into `holder`, which
// belongs to that file alone.
using CheckerFactory = std::function<std::unique_ptr<IFileChecker>(TPicture& holder)>;

class ParallelScan {
public:
    struct Settings {
        int workers = 0;             // 0: one per processor
        CheckerFactory makeChecker;  // empty: the core's own tests
        // Called on a worker thread when there is something for Pump to take; see OrderedPool.
        std::function<void()> wake;
        // Tests file `index` (of those read from the list) on a worker thread instead of the
        // checker; thread-safe, never raises. The files it tests leave no picture behind.
        std::function<FileVerdict(size_t index)> test = nullptr;
        // On the worker thread, once file `index` has its verdict. Thread-safe. Optional.
        std::function<void(size_t index, const FileVerdict& verdict)> tested = nullptr;
        // On the thread that pumps, for each file as it is recorded, in list order. Optional.
        std::function<void(size_t index, const FileVerdict& verdict)> recorded = nullptr;
    };

    // Reads the list (which files are tested, and their names), clears the Results box and
    // starts the workers. Errors of the list and of the Results box are not caught.
    ParallelScan(const IScanList& list, bool oneLine, ITextBox& results, Settings settings);
    // Cancels and waits for the files in flight.
    ~ParallelScan();
    ParallelScan(const ParallelScan&) = delete;
    ParallelScan& operator=(const ParallelScan&) = delete;

    // Waits up to `wait` for the next verdict in list order, then records every verdict ready in
    // order: a failed file's listed name goes to the Results box. Returns true once the scan has
    // ended (every file to test recorded, or after Cancel every file handed out). Errors of the
    // Results box are not caught.
    bool Pump(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    // No more files are handed out; the files in flight are still recorded. Thread-safe.
    void Cancel();

    bool Ended() const;
    // The number of files the scan tests (before any cancel).
    int Total() const { return static_cast<int>(names_.size()); }
    // Files whose tests have finished.
    int Finished() const { return static_cast<int>(pool_->Finished()); }
    // The listed name of the first file not yet recorded: the one being tested; empty at the end.
    std::string NextName() const;
    // The counts so far; the tested count is the number of files recorded.
    ScanCounts Counts() const { return counts_; }
    // Once the scan has ended, the Hidden picture holder's picture afterwards: the picture of the
    // last recorded file whose picture load test succeeded is moved into holder; when no load
    // succeeded, holder keeps what it held.
    void TakeLastPicture(TPicture& holder);

private:
    void Test(size_t index, FileVerdict& verdict);

    std::vector<std::string> names_;  // the listed names of the files to test, in list order
    bool oneLine_;
    ITextBox& results_;
    CheckerFactory makeChecker_;
    std::function<FileVerdict(size_t)> test_;
    std::function<void(size_t, const FileVerdict&)> tested_;
    std::function<void(size_t, const FileVerdict&)> recorded_;
    ScanCounts counts_;

    std::mutex pictureMutex_;
    size_t pictureIndex_ = 0;  // 1 + the index of the file whose picture is kept; 0: none
    TPicture picture_;

    std::unique_ptr<OrderedPool> pool_;  // last: its workers use the members above
};

// BadImageScan's contract on worker threads: clears the Results box, tests the files in list
// order, records the failed ones, shows the summary in the Message box and returns the counts.
// With a holder, it ends up holding what the Hidden picture holder holds after BadImageScan.
ScanCounts ParallelBadImageScan(const IScanList& list, bool oneLine, ITextBox& results,
                                IMessageSink& messages, ParallelScan::Settings settings,
                                TPicture* holder = nullptr);

}  // namespace velbrin
