#pragma once
// Runs one test per item on worker threads and gives the verdicts back in item order, whatever
// order they finish in. At most a bounded number of items run ahead of the next one to give, so
// memory stays bounded on any number of files. A cancel stops handing out items, lets those in
// flight finish, and gives their verdicts: the run ends as if the list had ended there.
//
// The window's scan and velbrin-scan both test their files through this one pool.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "file_verdict.h"

namespace velbrin {

class OrderedPool {
public:
    // Called on a worker thread; must be thread-safe. An exception it lets out makes the item's
    // verdict a failure with the exception's text.
    using Test = std::function<FileVerdict(size_t index)>;

    // Starts min(workers, count) threads (at least one) testing items 0 .. count-1. `wake`, when
    // set, is called on a worker thread (without any lock held) when something new has happened
    // for the taker: a test finished. It is called once and then not again until the next
    // Take(), so it may post an event to the taker's thread without flooding it.
    OrderedPool(size_t count, int workers, Test test, std::function<void()> wake = {});
    // Cancels and waits for the tests in flight; verdicts not taken are dropped.
    ~OrderedPool();
    OrderedPool(const OrderedPool&) = delete;
    OrderedPool& operator=(const OrderedPool&) = delete;

    // Hands out no more items. Thread-safe; the items already handed out still finish and their
    // verdicts are still given, so the run ends after a prefix of the items.
    void Cancel();

    // Waits up to `timeout` for the next verdict in order, then takes every verdict that is ready
    // in order, as (index, verdict) pairs with consecutive indices.
    std::vector<std::pair<size_t, FileVerdict>> Take(
        std::chrono::milliseconds timeout = std::chrono::milliseconds(0));

    // True once every verdict that will ever be given has been taken.
    bool Done() const;
    // How many tests have finished so far (taken or not).
    size_t Finished() const;
    // How many verdicts the run gives in all: the item count, or after a cancel the number of
    // items handed out before it.
    size_t End() const;
    // How many verdicts have been taken.
    size_t Taken() const;

private:
    void Work();

    const Test test_;
    const std::function<void()> wake_;
    size_t end_;     // items at and after this index are never handed out
    size_t window_;  // item i waits in slot i % window_ until it is taken
    std::vector<std::optional<FileVerdict>> slots_;
    size_t next_ = 0;  // the next item to hand to a worker
    size_t taken_ = 0;
    size_t finished_ = 0;
    bool wakePending_ = false;

    mutable std::mutex mutex_;
    std::condition_variable workAvailable_;  // a slot was freed, or the run was cut short
    std::condition_variable resultReady_;    // the next verdict in order is there
    std::vector<std::thread> threads_;
};

// The blocking form, for a caller that does nothing else meanwhile.
struct PoolCallbacks {
    // On a worker thread: the verdict of item i.
    OrderedPool::Test test;
    // On the calling thread, in item order.
    std::function<void(size_t index, FileVerdict verdict)> report;
    // On the calling thread, after each batch of reports and whenever a few tenths of a second
    // pass without one: how many items have finished so far.
    std::function<void(size_t finished)> tick;
};

// Tests items 0 .. count-1 with a number of worker threads and reports their verdicts in item
// order. When `cancel` is given and becomes true, no more items are handed out: the items in
// flight are still reported, and the run returns after that prefix. Returns how many items were
// reported. Exceptions of report and tick pass through, once the workers have stopped.
size_t RunInOrder(size_t count, int workers, const PoolCallbacks& callbacks,
                  const std::atomic<bool>* cancel = nullptr);

// The processors this process may run on, at least 1.
int ProcessorCount();

}  // namespace velbrin
