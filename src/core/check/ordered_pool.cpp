#include "check/ordered_pool.h"

#include <sched.h>

#include <algorithm>
#include <exception>
#include <system_error>

#include "base/platform.h"

namespace velbrin {

namespace {
// Finished verdicts are small, so a worker may run well ahead: when each item takes microseconds
// (verdicts from the cache), the workers and the reporting thread then wake each other once per
// many items instead of once per few.
constexpr size_t kAheadPerWorker = 64;
constexpr auto kTickInterval = std::chrono::milliseconds(200);
// The taker is woken for the next verdict in order once this many verdicts have finished since,
// or this long after it, or when the workers are about to wait, whichever comes first: on files
// of some tens of microseconds each, a wake per verdict would cost as much as the files.
constexpr size_t kWakeBatch = 16;
constexpr auto kWakeDelay = std::chrono::milliseconds(2);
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
    : shared_(std::make_shared<Shared>(count, std::move(test), std::move(wake))) {
    const size_t threads =
        std::max<size_t>(1, std::min(static_cast<size_t>(std::max(workers, 1)), count));
    // No worker takes an item that is a whole window ahead of the next one to take.
    shared_->window = threads * kAheadPerWorker;
    shared_->ready.resize(shared_->window);
    if (count == 0) return;
    threads_.reserve(threads);
    for (size_t t = 0; t < threads; ++t) {
        try {
            threads_.emplace_back([shared = shared_] {
                platform::BlockLeaseBreaksOnThisThread();
                platform::TuneAllocatorForThisWorker();
                shared->Work();
            });
        } catch (const std::system_error&) {
            // The system gives no more threads: go on with those there are.
            if (threads_.empty()) throw;
            break;
        }
    }
}

OrderedPool::~OrderedPool() {
    Cancel();
    for (auto& thread : threads_) {
        if (abandoned_) {
            thread.detach();
        } else {
            thread.join();
        }
    }
}

void OrderedPool::Cancel() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->end = std::min(shared_->end, shared_->next);
    }
    shared_->workAvailable.notify_all();
    shared_->resultReady.notify_all();
}

std::vector<std::pair<size_t, FileVerdict>> OrderedPool::Stop(std::chrono::milliseconds grace,
                                                              bool* abandoned) {
    Cancel();
    std::vector<std::pair<size_t, FileVerdict>> batch;
    Shared& s = *shared_;
    {
        std::unique_lock lock(s.mutex);
        s.stopping = true;
        s.resultReady.wait_for(lock, grace, [&] { return s.busy == 0; });
        abandoned_ = abandoned_ || s.busy > 0;
        for (size_t i = s.taken; i < s.end; ++i) {
            auto& slot = s.ready[i % s.window];
            if (slot) batch.emplace_back(i, std::move(*slot));
            slot.reset();
        }
        s.taken = s.end;
    }
    if (abandoned != nullptr) *abandoned = abandoned_;
    return batch;
}

void OrderedPool::Shared::WakeTaker() {
    if (!wakeDue) return;
    wakeDue = false;
    resultReady.notify_all();
}

void OrderedPool::Shared::Work() {
    std::unique_lock lock(mutex);
    for (;;) {
        const auto mayGo = [&] { return next >= end || next < taken + window; };
        if (!mayGo()) {
            WakeTaker();
            workAvailable.wait(lock, mayGo);
        }
        if (next >= end) {
            WakeTaker();
            return;
        }
        const size_t index = next++;
        ++busy;
        lock.unlock();
        FileVerdict verdict;
        try {
            verdict = test(index);
        } catch (...) {
            verdict = VerdictOf(std::current_exception());
        }
        lock.lock();
        --busy;
        // After an abandoning stop the slot may already belong to nobody: the run is done, and
        // the verdict is dropped.
        if (index >= taken) {
            ready[index % window] = std::move(verdict);
        }
        ++finished;
        if (index == taken && !wakeDue) {
            wakeDue = true;
            wakeDueSince = std::chrono::steady_clock::now();
            finishedSinceDue = 0;
        }
        if (wakeDue && (++finishedSinceDue >= kWakeBatch || stopping ||
                        std::chrono::steady_clock::now() - wakeDueSince >= kWakeDelay)) {
            WakeTaker();
        }
        if (stopping && busy == 0) resultReady.notify_all();
        const bool wakeNow = wake && !wakePending;
        wakePending = true;
        if (wakeNow) {
            lock.unlock();
            wake();
            lock.lock();
        }
    }
}

std::vector<std::pair<size_t, FileVerdict>> OrderedPool::Take(std::chrono::milliseconds timeout) {
    std::vector<std::pair<size_t, FileVerdict>> batch;
    Shared& s = *shared_;
    {
        std::unique_lock lock(s.mutex);
        s.wakePending = false;
        s.wakeDue = false;  // what is ready is taken now
        s.resultReady.wait_for(lock, timeout, [&] {
            return s.taken >= s.end || s.ready[s.taken % s.window].has_value();
        });
        while (s.taken < s.end && s.ready[s.taken % s.window].has_value()) {
            batch.emplace_back(s.taken, std::move(*s.ready[s.taken % s.window]));
            s.ready[s.taken % s.window].reset();
            ++s.taken;
        }
    }
    if (!batch.empty()) s.workAvailable.notify_all();
    return batch;
}

bool OrderedPool::Done() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->taken >= shared_->end;
}

size_t OrderedPool::Counter(size_t Shared::*counter) const {
    std::lock_guard lock(shared_->mutex);
    return (*shared_).*counter;
}

size_t OrderedPool::Finished() const { return Counter(&Shared::finished); }

size_t OrderedPool::End() const { return Counter(&Shared::end); }

size_t OrderedPool::Taken() const { return Counter(&Shared::taken); }

size_t OrderedPool::Busy() const { return Counter(&Shared::busy); }

PoolOutcome RunInOrder(size_t count, int workers, const PoolCallbacks& callbacks,
                       const std::atomic<bool>* cancel, std::chrono::milliseconds grace) {
    PoolOutcome outcome;
    OrderedPool pool(count, workers, callbacks.test);
    callbacks.tick(0);
    const auto report = [&](std::vector<std::pair<size_t, FileVerdict>>&& batch) {
        // Reports run outside the pool's lock, so that writing the output never holds the
        // workers.
        for (auto& [index, verdict] : batch) {
            callbacks.report(index, std::move(verdict));
            ++outcome.reported;
        }
        callbacks.tick(pool.Finished());
    };
    if (count == 0 && callbacks.stopRequested && callbacks.stopRequested()) outcome.stopped = true;
    while (!pool.Done()) {
        if (callbacks.stopRequested && callbacks.stopRequested()) {
            pool.Cancel();
            if (callbacks.stopping) callbacks.stopping(pool.Busy());
            outcome.stopped = true;
            report(pool.Stop(grace, &outcome.abandoned));
            break;
        }
        if (cancel != nullptr && cancel->load()) pool.Cancel();
        report(pool.Take(kTickInterval));
    }
    return outcome;
}

void KnownVerdicts::Set(size_t index, FileVerdict verdict) {
    if (index >= kinds_.size()) kinds_.resize(index + 1, kUnknown);
    if (kinds_[index] == kUnknown) ++count_;
    const bool plainGood =
        verdict.good && verdict.error.empty() && verdict.detail.empty() && !verdict.intact;
    if (plainGood) {
        kept_.erase(index);
    } else {
        kept_.insert_or_assign(index, std::move(verdict));
    }
    kinds_[index] = plainGood ? kPlainGood : kKept;
}

FileVerdict KnownVerdicts::Take(size_t index) {
    if (kinds_[index] == kPlainGood) return {};
    const auto it = kept_.find(index);
    FileVerdict verdict = std::move(it->second);
    kept_.erase(it);
    return verdict;
}

PoolOutcome RunInOrder(size_t count, KnownVerdicts known, int workers,
                       const PoolCallbacks& callbacks, const std::atomic<bool>* cancel,
                       std::chrono::milliseconds grace) {
    // The items the workers test, in item order. Held by the test too: a worker abandoned by a
    // stop may still be in it after this returns.
    auto tested = std::make_shared<std::vector<size_t>>();
    tested->reserve(count - std::min(count, known.Count()));
    for (size_t i = 0; i < count; ++i) {
        if (!known.Has(i)) tested->push_back(i);
    }
    PoolOutcome outcome;
    size_t next = 0;  // the next item to report
    size_t knownReported = 0;
    const auto reportKnownUpTo = [&](size_t end) {
        for (; next < end; ++next) {
            callbacks.report(next, known.Take(next));
            ++knownReported;
            ++outcome.reported;
        }
    };
    PoolCallbacks inner;
    inner.test = [tested, test = callbacks.test](size_t j) { return test((*tested)[j]); };
    inner.report = [&](size_t j, FileVerdict verdict) {
        const size_t index = (*tested)[j];
        reportKnownUpTo(index);
        callbacks.report(index, std::move(verdict));
        ++outcome.reported;
        next = index + 1;
    };
    inner.tick = [&](size_t finished) { callbacks.tick(knownReported + finished); };
    inner.stopRequested = callbacks.stopRequested;
    inner.stopping = callbacks.stopping;
    const PoolOutcome pool = RunInOrder(tested->size(), workers, inner, cancel, grace);
    outcome.stopped = pool.stopped;
    outcome.abandoned = pool.abandoned;

    // The known verdicts after the last item tested: all of them, or after a cut those before
    // the first item not tested. Reporting many of them takes a while: a stop still ends it.
    const bool cut = pool.reported < tested->size();
    const size_t end = cut ? (*tested)[pool.reported] : count;
    constexpr size_t kStride = 4096;
    while (next < end) {
        reportKnownUpTo(std::min(end, next + kStride));
        callbacks.tick(knownReported + pool.reported);
        if (cut || next >= end) continue;
        if (cancel != nullptr && cancel->load()) break;
        if (callbacks.stopRequested && callbacks.stopRequested()) {
            if (callbacks.stopping) callbacks.stopping(0);
            outcome.stopped = true;
            break;
        }
    }
    return outcome;
}

}  // namespace velbrin
