#pragma once
// Runs one test per item on worker threads and gives the verdicts back in item order, whatever
// order they finish in. At most a bounded number of items run ahead of the next one to give, so
// memory stays bounded on any number of files. A cancel stops handing out items, lets those in
// flight finish, and gives their verdicts: the run ends as if the list had ended there. A stop
// (velbrin-scan's answer to a signal) does the same but waits only a grace for the items in
// flight, and abandons those still being tested then.
//
// The window's scan and velbrin-scan both test their files through this one pool.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "check/file_verdict.h"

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
    // Cancels and waits for the tests in flight, unless Stop abandoned them; verdicts not taken
    // are dropped.
    ~OrderedPool();
    OrderedPool(const OrderedPool&) = delete;
    OrderedPool& operator=(const OrderedPool&) = delete;

    // Hands out no more items. Thread-safe; the items already handed out still finish and their
    // verdicts are still given, so the run ends after a prefix of the items.
    void Cancel();

    // Hands out no more items, waits up to `grace` for the items in flight, then takes every
    // finished verdict not yet taken, in item order, leaving out the items still being tested:
    // the run is then done. Those items are abandoned: their workers go on alone, keeping the
    // pool's own state alive, and nobody waits for them, not even the destructor. What the test
    // refers to must then stay alive until the process ends. *abandoned tells whether any were.
    std::vector<std::pair<size_t, FileVerdict>> Stop(std::chrono::milliseconds grace,
                                                     bool* abandoned);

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
    // How many items are being tested right now.
    size_t Busy() const;

private:
    // What the workers share with the taker. Held by the workers too, so that a worker left
    // running after an abandoning Stop never touches freed memory.
    struct Shared {
        Shared(size_t count, Test testItem, std::function<void()> wakeTaker)
            : test(std::move(testItem)), wake(std::move(wakeTaker)), end(count) {}
        void Work();
        // Wakes the taker for the next verdict in order, if it is due.
        void WakeTaker();

        const Test test;
        const std::function<void()> wake;
        size_t end;         // items at and after this index are never handed out
        size_t window = 0;  // item i waits in slot i % window until it is taken
        std::vector<std::optional<FileVerdict>> ready;
        size_t next = 0;  // the next item to hand to a worker
        size_t taken = 0;
        size_t finished = 0;
        size_t busy = 0;  // items being tested
        bool wakePending = false;
        // The next verdict in order is ready but the taker was not woken for it yet: since
        // when, and how many tests have finished since then.
        bool wakeDue = false;
        std::chrono::steady_clock::time_point wakeDueSince;
        size_t finishedSinceDue = 0;

        mutable std::mutex mutex;
        std::condition_variable workAvailable;  // a slot was freed, or the run was cut short
        std::condition_variable resultReady;    // the next verdict in order is there, or a
                                                // test finished after a stop
        bool stopping = false;
    };

    // One of the shared counters, read under the lock.
    size_t Counter(size_t Shared::*counter) const;

    const std::shared_ptr<Shared> shared_;
    std::vector<std::thread> threads_;
    bool abandoned_ = false;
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
    // On the calling thread, as often as tick: true stops the run (OrderedPool::Stop with the
    // grace). Optional. A test that may be abandoned must only use what outlives the process's
    // end: the caller ends the process instead of returning from what owns that data.
    std::function<bool()> stopRequested;
    // On the calling thread, once the run stops: how many items are still being tested (and are
    // waited for up to the grace). Optional.
    std::function<void(size_t busy)> stopping;
};

struct PoolOutcome {
    size_t reported = 0;  // items handed to report
    // stopRequested ended the run: no item was handed out after it, and every item that had
    // finished within the grace was reported, in item order, the unfinished ones left out.
    bool stopped = false;
    // Items were still being tested when the grace ran out; their workers go on alone.
    bool abandoned = false;
};

// Tests items 0 .. count-1 with a number of worker threads and reports their verdicts in item
// order. When `cancel` is given and becomes true, no more items are handed out: the items in
// flight are still reported, and the run returns after that prefix. When stopRequested says so,
// the items in flight get `grace` instead (see PoolCallbacks). Exceptions of report and tick
// pass through, once the workers have stopped.
PoolOutcome RunInOrder(size_t count, int workers, const PoolCallbacks& callbacks,
                       const std::atomic<bool>* cancel = nullptr,
                       std::chrono::milliseconds grace = std::chrono::seconds(1));

// The verdicts of a run known before it starts (taken from a cache while the list was made), kept
// small: most are good with nothing more to say, and take a byte each.
class KnownVerdicts {
public:
    // Item `index`'s verdict is known; the list may still be growing.
    void Set(size_t index, FileVerdict verdict);
    bool Has(size_t index) const { return index < kinds_.size() && kinds_[index] != kUnknown; }
    // Item `index`'s verdict, given once; Has(index) must be true.
    FileVerdict Take(size_t index);
    // How many are known.
    size_t Count() const { return count_; }

private:
    enum Kind : uint8_t { kUnknown, kPlainGood, kKept };
    std::vector<uint8_t> kinds_;
    std::unordered_map<size_t, FileVerdict> kept_;
    size_t count_ = 0;
};

// RunInOrder for a list some of whose verdicts are known: only the other items go to the workers,
// and the calling thread reports the known ones itself, each in its place in item order, without
// a hand-off between threads. The callbacks and the outcome are RunInOrder's, counted over all
// items: tick's count includes the known verdicts reported, and a run cut short (cancel, stop)
// still ends after a prefix of the list, which ends before the first item that was not tested.
PoolOutcome RunInOrder(size_t count, KnownVerdicts known, int workers,
                       const PoolCallbacks& callbacks, const std::atomic<bool>* cancel = nullptr,
                       std::chrono::milliseconds grace = std::chrono::seconds(1));

// The processors this process may run on, at least 1.
int ProcessorCount();

}  // namespace velbrin
