#include "ordered_pool.h"

#include <sched.h>

#include <algorithm>
#include <exception>
#include <system_error>

namespace velbrin {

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

OrderedPool::OrderedPool(size_t count, int workers, Test test, std::function<void()> wake)
    : test_(std::move(test)), wake_(std::move(wake)), end_(count) {
    const size_t threads =
        std::max<size_t>(1, std::min(static_cast<size_t>(std::max(workers, 1)), count));
    // No worker takes an item that is a whole window ahead of the next one to take.
    window_ = threads * kAheadPerWorker;
    slots_.resize(window_);
    if (count == 0) return;
    threads_.reserve(threads);
    for (size_t t = 0; t < threads; ++t) {
        try {
            threads_.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            // The system gives no more threads: go on with those there are.
            if (threads_.empty()) throw;
            break;
        }
    }
}

OrderedPool::~OrderedPool() {
    Cancel();
    for (auto& thread : threads_) thread.join();
}

void OrderedPool::Cancel() {
    {
        std::lock_guard lock(mutex_);
        end_ = std::min(end_, next_);
    }
    workAvailable_.notify_all();
    resultReady_.notify_all();
}

void OrderedPool::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        workAvailable_.wait(lock, [&] { return next_ >= end_ || next_ < taken_ + window_; });
        if (next_ >= end_) return;
        const size_t index = next_++;
        lock.unlock();
        FileVerdict verdict;
        try {
            verdict = test_(index);
        } catch (const std::exception& e) {
            verdict = {false, e.what(), {}};
        } catch (...) {
            verdict = {false, "Unknown error", {}};
        }
        lock.lock();
        slots_[index % window_] = std::move(verdict);
        ++finished_;
        if (index == taken_) resultReady_.notify_all();
        const bool wake = wake_ && !wakePending_;
        wakePending_ = true;
        if (wake) {
            lock.unlock();
            wake_();
            lock.lock();
        }
    }
}

std::vector<std::pair<size_t, FileVerdict>> OrderedPool::Take(std::chrono::milliseconds timeout) {
    std::vector<std::pair<size_t, FileVerdict>> batch;
    {
        std::unique_lock lock(mutex_);
        wakePending_ = false;
        resultReady_.wait_for(
            lock, timeout, [&] { return taken_ >= end_ || slots_[taken_ % window_].has_value(); });
        while (taken_ < end_ && slots_[taken_ % window_].has_value()) {
            batch.emplace_back(taken_, std::move(*slots_[taken_ % window_]));
            slots_[taken_ % window_].reset();
            ++taken_;
        }
    }
    if (!batch.empty()) workAvailable_.notify_all();
    return batch;
}

bool OrderedPool::Done() const {
    std::lock_guard lock(mutex_);
    return taken_ >= end_;
}

size_t OrderedPool::Finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

size_t OrderedPool::End() const {
    std::lock_guard lock(mutex_);
    return end_;
}

size_t OrderedPool::Taken() const {
    std::lock_guard lock(mutex_);
    return taken_;
}

size_t RunInOrder(size_t count, int workers, const PoolCallbacks& callbacks,
                  const std::atomic<bool>* cancel) {
    OrderedPool pool(count, workers, callbacks.test);
    callbacks.tick(0);
    size_t reported = 0;
    while (!pool.Done()) {
        if (cancel != nullptr && cancel->load()) pool.Cancel();
        // Reports run outside the pool's lock, so that writing the output never holds the
        // workers.
        for (auto& [index, verdict] : pool.Take(kTickInterval)) {
            callbacks.report(index, std::move(verdict));
            ++reported;
        }
        callbacks.tick(pool.Finished());
    }
    return reported;
}

}  // namespace velbrin
