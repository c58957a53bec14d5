#include "ordered_pool.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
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

void RunInOrder(size_t count, int workers, const PoolCallbacks& callbacks) {
    if (count == 0) {
        callbacks.tick(0);
        return;
    }
    const size_t threads = std::min(static_cast<size_t>(std::max(workers, 1)), count);
    // Item i waits in slot i % window until it is reported; no worker takes an item that is
    // a whole window ahead of the next one to report.
    const size_t window = threads * kAheadPerWorker;
    std::vector<std::optional<Verdict>> slots(window);

    std::mutex mutex;
    std::condition_variable workAvailable;  // a slot was freed
    std::condition_variable resultReady;
    size_t next = 0;      // the next item to hand to a worker
    size_t reported = 0;  // items handed to report so far
    size_t finished = 0;

    const auto work = [&] {
        std::unique_lock lock(mutex);
        for (;;) {
            workAvailable.wait(lock, [&] { return next >= count || next < reported + window; });
            if (next >= count) return;
            const size_t index = next++;
            lock.unlock();
            Verdict verdict = callbacks.test(index);
            lock.lock();
            slots[index % window] = std::move(verdict);
            ++finished;
            if (index == reported) resultReady.notify_one();
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (size_t t = 0; t < threads; ++t) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error&) {
            // The system gives no more threads: go on with those there are.
            if (pool.empty()) throw;
            break;
        }
    }

    // Whatever leaves the loop below, the workers take no new item and are joined first.
    struct JoinOnExit {
        std::vector<std::thread>& pool;
        std::mutex& mutex;
        std::condition_variable& workAvailable;
        size_t& next;
        size_t count;
        ~JoinOnExit() {
            {
                std::lock_guard lock(mutex);
                next = count;
            }
            workAvailable.notify_all();
            for (auto& thread : pool) thread.join();
        }
    } joinOnExit{pool, mutex, workAvailable, next, count};

    callbacks.tick(0);
    std::vector<std::pair<size_t, Verdict>> batch;
    while (true) {
        size_t finishedNow = 0;
        {
            std::unique_lock lock(mutex);
            resultReady.wait_for(lock, kTickInterval, [&] {
                return reported < count && slots[reported % window].has_value();
            });
            while (reported < count && slots[reported % window].has_value()) {
                batch.emplace_back(reported, std::move(*slots[reported % window]));
                slots[reported % window].reset();
                ++reported;
            }
            finishedNow = finished;
        }
        if (!batch.empty()) workAvailable.notify_all();
        // Reports run outside the lock, so that writing the output never holds the workers.
        for (auto& [index, verdict] : batch) callbacks.report(index, std::move(verdict));
        const bool done = !batch.empty() && batch.back().first + 1 == count;
        batch.clear();
        callbacks.tick(finishedNow);
        if (done) break;
    }
}

}  // namespace velbrin::cli
