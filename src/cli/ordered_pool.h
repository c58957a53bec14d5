#pragma once
// Runs a test on items 0 .. count-1 with a number of worker threads and hands the results to the
// calling thread in item order, whatever order they finish in. At most a bounded number of items
// are ahead of the next one to report, so memory stays bounded on any number of files.

#include <chrono>
#include <cstddef>
#include <functional>

#include "file_test.h"

namespace velbrin::cli {

struct PoolCallbacks {
    // On a worker thread: the verdict of item i. The pool keeps its own copy, which may outlive
    // RunInOrder when a stopped run abandons items (see PoolOutcome::abandoned): what it refers
    // to must then stay alive until the process ends.
    std::function<Verdict(size_t index)> test;
    // On the calling thread, in item order.
    std::function<void(size_t index, Verdict verdict)> report;
    // On the calling thread, after each batch of reports and whenever a few tenths of a second
    // pass without one: how many items have finished so far.
    std::function<void(size_t finished)> tick;
    // On the calling thread, as often as tick: true stops the run. Optional.
    std::function<bool()> stopRequested;
    // On the calling thread, once the run stops: how many items are still being tested (and
    // are waited for up to the grace). Optional.
    std::function<void(size_t busy)> stopping;
};

struct PoolOutcome {
    // stopRequested ended the run: no item was handed out after it, the items being tested
    // were waited for (up to the grace), and every finished item was reported, in item order,
    // the unfinished ones left out.
    bool stopped = false;
    size_t reported = 0;  // items handed to report
    // Items were still being tested when the grace ran out. Their workers go on without anyone
    // waiting for them: the caller ends the process instead of returning from what owns the
    // data test refers to.
    bool abandoned = false;
};

PoolOutcome RunInOrder(size_t count, int workers, const PoolCallbacks& callbacks,
                       std::chrono::milliseconds grace = std::chrono::seconds(1));

// The processors this process may run on, at least 1.
int ProcessorCount();

}  // namespace velbrin::cli
