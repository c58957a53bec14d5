#include "ordered_pool.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace velbrin::cli {

namespace {
// Finished verdicts are small, so a worker may run well ahead: when each item takes microseconds
// (verdicts from the cache), the workers and the reporting thread then wake each other once per
// many items instead of once per few.
constexpr size_t kAheadPerWorker = 64;
constexpr auto kTickInterval = std::chrono::milliseconds(200);

// What the workers share with the calling thread. Held by the workers too, so that a worker
// left running after a stop never touches freed memory.
struct PoolState {
    PoolState(size_t count, size_t window, std::function<Verdict(size_t)> test)
        : count(count), window(window), slots(window), test(std::move(test)) {}

    const size_t count;
    // Item i waits in slot i % window until it is reported; no worker takes an item that is a
    // whole window ahead of the next one to report.
    const size_t window;
    std::vector<std::optional<Verdict>> slots;
    const std::function<Verdict(size_t)> test;

    std::mutex mutex;
    std::condition_variable workAvailable;  // a slot was freed, or the run is closed
    std::condition_variable resultReady;
    size_t next = 0;      // the next item to hand to a worker
    size_t reported = 0;  // items handed to report so far
    size_t finished = 0;
    size_t busy = 0;      // items being tested
    bool closed = false;  // no more items are handed out

    void Work() {
        std::unique_lock lock(mutex);
        for (;;) {
            workAvailable.wait(lock,
                               [&] { return closed || next >= count || next < reported + window; });
            if (closed || next >= count) return;
            const size_t index = next++;
            ++busy;
            lock.unlock();
            Verdict verdict = test(index);
            lock.lock();
            slots[index % window] = std::move(verdict);
            ++finished;
            --busy;
            if (index == reported || closed) resultReady.notify_one();
        }
    }
};

}  // namespace

int ProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

PoolOutcome RunInOrder(size_t count, int workers, const PoolCallbacks& callbacks,
                       std::chrono::milliseconds grace) {
    PoolOutcome outcome;
    const auto stopRequested = [&] { return callbacks.stopRequested && callbacks.stopRequested(); };
    if (count == 0) {
        callbacks.tick(0);
        outcome.stopped = stopRequested();
        return outcome;
    }
    const size_t threads = std::min(static_cast<size_t>(std::max(workers, 1)), count);
    const auto state =
        std::make_shared<PoolState>(count, threads * kAheadPerWorker, callbacks.test);

    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (size_t t = 0; t < threads; ++t) {
        try {
            pool.emplace_back([state] { state->Work(); });
        } catch (const std::system_error&) {
            // The system gives no more threads: go on with those there are.
            if (pool.empty()) throw;
            break;
        }
    }

    // Whatever leaves the loop below, the workers take no new item, and are joined unless some
    // were abandoned.
    struct EndWorkers {
        std::vector<std::thread>& pool;
        PoolState& state;
        bool detach = false;
        ~EndWorkers() {
            {
                std::lock_guard lock(state.mutex);
                state.closed = true;
            }
            state.workAvailable.notify_all();
            for (auto& thread : pool) {
                if (detach) {
                    thread.detach();
                } else {
                    thread.join();
                }
            }
        }
    } endWorkers{pool, *state};

    callbacks.tick(0);
    std::vector<std::pair<size_t, Verdict>> batch;
    bool done = false;
    while (!done) {
        size_t finishedNow = 0;
        const bool stop = stopRequested();
        if (stop) {
            size_t busy = 0;
            {
                std::lock_guard lock(state->mutex);
                state->closed = true;
                busy = state->busy;
            }
            state->workAvailable.notify_all();
            if (callbacks.stopping) callbacks.stopping(busy);
        }
        {
            std::unique_lock lock(state->mutex);
            if (stop) {
                // Nothing more is handed out; what is being tested gets the grace to finish.
                state->resultReady.wait_for(lock, grace, [&] { return state->busy == 0; });
                outcome.stopped = true;
                outcome.abandoned = state->busy > 0;
                for (size_t i = state->reported; i < state->next; ++i) {
                    auto& slot = state->slots[i % state->window];
                    if (slot) batch.emplace_back(i, std::move(*slot));
                    slot.reset();
                }
                state->reported = state->next;
                done = true;
            } else {
                state->resultReady.wait_for(lock, kTickInterval, [&] {
                    return state->slots[state->reported % state->window].has_value();
                });
                while (state->reported < count &&
                       state->slots[state->reported % state->window].has_value()) {
                    auto& slot = state->slots[state->reported % state->window];
                    batch.emplace_back(state->reported, std::move(*slot));
                    slot.reset();
                    ++state->reported;
                }
                done = state->reported == count;
            }
            finishedNow = state->finished;
        }
        if (!batch.empty()) state->workAvailable.notify_all();
        // Reports run outside the lock, so that writing the output never holds the workers.
        for (auto& [index, verdict] : batch) callbacks.report(index, std::move(verdict));
        outcome.reported += batch.size();
        batch.clear();
        callbacks.tick(finishedNow);
    }
    endWorkers.detach = outcome.abandoned;
    return outcome;
}

}  // namespace velbrin::cli
