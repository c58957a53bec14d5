#pragma once
// Runs a test on items 0 .. count-1 with a number of worker threads and hands the results to the
// calling thread in item order, whatever order they finish in. At most a bounded number of items
// are ahead of the next one to report, so memory stays bounded on any number of files.

#include <cstddef>
#include <functional>

#include "file_test.h"

namespace velbrin::cli {

struct PoolCallbacks {
    // On a worker thread: the verdict of item i.
    std::function<Verdict(size_t index)> test;
    // On the calling thread, in item order.
    std::function<void(size_t index, Verdict verdict)> report;
    // On the calling thread, after each batch of reports and whenever a few tenths of a second
    // pass without one: how many items have finished so far.
    std::function<void(size_t finished)> tick;
};

void RunInOrder(size_t count, int workers, const PoolCallbacks& callbacks);

// The processors this process may run on, at least 1.
int ProcessorCount();

}  // namespace velbrin::cli
