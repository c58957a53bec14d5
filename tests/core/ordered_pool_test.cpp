/*
 * Runs OrderedPool directly, and through RunInOrder, with tests that sleep, throw or block, and
 * checks that verdicts come out in item order whatever order the workers finish in. Direct use
 * shows the window that limits how far workers run ahead, and what Take, Cancel, Stop and
 * destruction do to items in flight. Through RunInOrder the callbacks record what was tested,
 * reported and ticked. The last tests mix in verdicts known beforehand, which are reported in
 * their place without a test. Gate holds chosen items inside their test, so that a state can be
 * reached without relying on timing.
 */
#include "check/ordered_pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "base/errors.h"

namespace velbrin {
namespace {

using ::testing::ElementsAre;

// Holds the test of item i until the items below a limit are let through; counts the tests
// that began.
class Gate {
public:
    // Counts the item before waiting, so WaitEntered also sees items that are being held. One
    // condition variable serves both held items and WaitEntered, hence notify_all: notify_one
    // could wake a thread whose condition is still false and leave the right one asleep.
    void Enter(size_t index) {
        std::unique_lock lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return index < open_; });
    }
    // Sets the limit rather than adding to it. With limit 5 items 0 to 4 pass, and later ones go
    // on waiting for a higher limit.
    void OpenBelow(size_t limit) {
        std::lock_guard lock(mutex_);
        open_ = limit;
        changed_.notify_all();
    }
    // Returns at once if n items have already entered, since the count never goes down.
    void WaitEntered(int n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_ >= n; });
    }
    int Entered() {
        std::lock_guard lock(mutex_);
        return entered_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    // Zero lets no item through, so a gate holds everything until OpenBelow is called.
    size_t open_ = 0;
};

// Items whose index is a multiple of 3 fail with their index as the reason.
FileVerdict Judge(size_t index) {
    // The index as error text ties a verdict to its item, so a verdict reported for the wrong item
    // shows. Item 0 fails too.
    if (index % 3 == 0) return {false, std::to_string(index), {}};
    return {};
}

TEST(OrderedPoolTest, ReportsEveryVerdictInItemOrderForAnyNumberOfWorkers) {
    // From a single worker, where nothing can overtake, to 64, where many items finish out of
    // turn.
    for (const int workers : {1, 2, 3, 8, 64}) {
        SCOPED_TRACE(workers);
        const size_t count = 200;
        std::vector<size_t> order;
        std::vector<std::string> errors;
        PoolCallbacks callbacks;
        callbacks.test = [](size_t i) {
            // Later items finish sooner, so the workers' order is far from the list's.
            std::this_thread::sleep_for(std::chrono::microseconds(50 * ((i * 7) % 5)));
            return Judge(i);
        };
        // Appends without a lock, so the test relies on the run making these calls one at a time,
        // unlike calls of test, which come from several workers.
        callbacks.report = [&](size_t i, FileVerdict v) {
            order.push_back(i);
            if (!v.good) errors.push_back(v.error);
        };
        size_t lastTick = 0;
        callbacks.tick = [&](size_t finished) {
            // A repeated value is allowed, since a tick may come without progress, but the count
            // must not fall.
            EXPECT_GE(finished, lastTick);
            lastTick = finished;
        };
        EXPECT_EQ(RunInOrder(count, workers, callbacks).reported, count);
        // ASSERT, because the loop below indexes order up to count.
        ASSERT_EQ(order.size(), count);
        for (size_t i = 0; i < count; ++i) EXPECT_EQ(order[i], i);
        // Multiples of 3 below 200 run from 0 to 198, which makes 198 / 3 + 1 = 67 failures.
        ASSERT_EQ(errors.size(), 67u);
        EXPECT_EQ(errors.front(), "0");
        EXPECT_EQ(errors.back(), "198");
        EXPECT_EQ(lastTick, count);
    }
}

TEST(OrderedPoolTest, NoItemsReportsNothing) {
    int ticks = 0;
    PoolCallbacks callbacks;
    // The return type has to be written out: the body just throws, so it would be deduced as void.
    // If the pool did call this, the throw would become a failed verdict, and report would then
    // fail the test.
    callbacks.test = [](size_t) -> FileVerdict { throw std::logic_error("never called"); };
    callbacks.report = [](size_t, FileVerdict) { FAIL(); };
    callbacks.tick = [&](size_t finished) {
        EXPECT_EQ(finished, 0u);
        ++ticks;
    };
    EXPECT_EQ(RunInOrder(0, 4, callbacks).reported, 0u);
    // Even an empty run must tick, so a caller's progress display is served at least once.
    EXPECT_GE(ticks, 1);
}

TEST(OrderedPoolTest, ATestThatThrowsFailsItsItemAsVerdictOfTheError) {
    // What the error says goes with the verdict; only an error of our own can say that the bytes
    // would fail again.
    std::vector<FileVerdict> verdicts;
    PoolCallbacks callbacks;
    callbacks.test = [](size_t i) -> FileVerdict {
        if (i == 1) throw std::runtime_error("Stream read error");
        // Not derived from std::exception, so there is no message to take over; the expected text
        // is "Unknown error".
        if (i == 2) throw 42;
        if (i == 3) {
            ECheckFailure cut("Found a bad one: A.JPG", "bottom-left pixel is mid-gray");
            cut.SetIntact({.intact = 3, .total = 8});
            throw cut;
        }
        if (i == 4) throw EFOpenError("Cannot open file A.JPG");
        return {};
    };
    // Keeps no index: verdicts[i] belongs to item i just because reports come in item order.
    callbacks.report = [&](size_t, FileVerdict v) { verdicts.push_back(v); };
    callbacks.tick = [](size_t) {};
    RunInOrder(5, 2, callbacks);
    ASSERT_EQ(verdicts.size(), 5u);
    EXPECT_TRUE(verdicts[0].good);
    struct Row {
        const char* error;
        const char* detail;
        std::optional<IntactPart> intact;
        bool lasting;
    };
    // Row i describes item i + 1, as item 0 passes. Of the four errors ECheckFailure alone yields
    // a lasting verdict and also fills detail and intact; the failure to open a file must not
    // count as lasting.
    const Row rows[] = {
        {"Stream read error", "", std::nullopt, false},
        {"Unknown error", "", std::nullopt, false},
        {"Found a bad one: A.JPG", "bottom-left pixel is mid-gray", IntactPart{3, 8}, true},
        {"Cannot open file A.JPG", "", std::nullopt, false},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const FileVerdict& v = verdicts[i + 1];
        EXPECT_FALSE(v.good) << i;
        EXPECT_EQ(v.error, rows[i].error) << i;
        EXPECT_EQ(v.detail, rows[i].detail) << i;
        EXPECT_EQ(v.intact, rows[i].intact) << i;
        EXPECT_EQ(v.lasting, rows[i].lasting) << i;
    }
}

TEST(OrderedPoolTest, NoWorkerRunsAWholeWindowAheadOfTheTaker) {
    // Two workers: a window of 128 items. Nothing is taken, so item 128 is never handed out.
    Gate gate;
    // Lets all 1000 items through, so here the gate merely counts how many tests began.
    gate.OpenBelow(100000);
    std::atomic<size_t> highest{0};
    OrderedPool pool(1000, 2, [&](size_t i) {
        gate.Enter(i);
        size_t seen = highest.load();
        // Raises highest to i if i is larger. When the exchange fails, compare_exchange_weak loads
        // the current value into seen, so the loop compares again and stops once another worker
        // has stored a larger index.
        while (i > seen && !highest.compare_exchange_weak(seen, i)) {
        }
        return FileVerdict{};
    });
    gate.WaitEntered(128);
    // WaitEntered proves that at least 128 began; the pause gives a 129th the time to show up
    // before the exact count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(gate.Entered(), 128);
    EXPECT_EQ(highest.load(), 127u);
    size_t taken = 0;
    while (taken < 128) taken += pool.Take(std::chrono::seconds(5)).size();
    EXPECT_EQ(taken, 128u);
    // Taking them frees the window for the next 128, and no more.
    gate.WaitEntered(256);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(gate.Entered(), 256);
    // The window has moved by the 128 items taken, so its last index is 127 + 128 = 255.
    EXPECT_EQ(highest.load(), 255u);
}

TEST(OrderedPoolTest, CancelEndsTheRunAfterTheItemsInFlight) {
    Gate gate;
    int wakes = 0;
    std::mutex wakeMutex;
    // The pool is declared after the gate, the counter and the mutex, so it is destroyed first and
    // its workers cannot touch them after their lifetime ends.
    OrderedPool pool(
        50, 3,
        [&](size_t i) {
            gate.Enter(i);
            return Judge(i);
        },
        [&] {
            std::lock_guard lock(wakeMutex);
            ++wakes;
        });
    gate.OpenBelow(5);
    // Five finished, and the three workers wait in items 5, 6 and 7.
    gate.WaitEntered(8);
    std::vector<size_t> taken;
    // One Take may bring fewer items than are finished in the end, so it is called until all five
    // have arrived.
    while (taken.size() < 5) {
        for (auto& [i, v] : pool.Take(std::chrono::seconds(5))) taken.push_back(i);
    }
    EXPECT_EQ(pool.Finished(), 5u);
    // Everything finished has been taken, yet three items are in flight and the rest of the list
    // is still to come.
    EXPECT_FALSE(pool.Done());

    pool.Cancel();
    // Cancelling moves the end of the list from 50 to the first item not handed out: 0 to 7 have
    // begun, so the end is 8.
    EXPECT_EQ(pool.End(), 8u);
    // Cancelling does not drop items 5, 6 and 7. The run is done when they too have finished and
    // been taken.
    EXPECT_FALSE(pool.Done());
    gate.OpenBelow(1000);
    while (!pool.Done()) {
        for (auto& [i, v] : pool.Take(std::chrono::seconds(5))) taken.push_back(i);
    }
    EXPECT_THAT(taken, ElementsAre(0, 1, 2, 3, 4, 5, 6, 7));
    EXPECT_EQ(pool.Finished(), 8u);
    EXPECT_EQ(pool.Taken(), 8u);
    // Still 8 after the gate was opened wide: no worker fetched another item once the run was
    // cancelled.
    EXPECT_EQ(gate.Entered(), 8);
    std::lock_guard lock(wakeMutex);
    // Just a lower bound, because several finished items may share one wake.
    EXPECT_GE(wakes, 1);
}

TEST(OrderedPoolTest, CancelFromAnotherThreadStopsTheBlockingRun) {
    std::atomic<bool> cancel{false};
    std::vector<size_t> reported;
    PoolCallbacks callbacks;
    callbacks.test = [&](size_t i) {
        // Set from inside a test, so the request comes from a worker thread while RunInOrder
        // blocks the calling one.
        if (i == 10) cancel = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return FileVerdict{};
    };
    callbacks.report = [&](size_t i, FileVerdict) { reported.push_back(i); };
    callbacks.tick = [](size_t) {};
    const size_t count = RunInOrder(100000, 2, callbacks, &cancel).reported;
    EXPECT_EQ(count, reported.size());
    // Item 10 is in flight when it asks for the cancel, so it is still finished and reported,
    // which makes at least 11.
    EXPECT_GT(count, 10u);
    EXPECT_LT(count, 100000u);
    for (size_t i = 0; i < reported.size(); ++i) EXPECT_EQ(reported[i], i);
}

TEST(OrderedPoolTest, DestroyingARunningPoolWaitsForTheTestsInFlight) {
    std::atomic<int> running{0};
    std::atomic<int> started{0};
    {
        OrderedPool pool(1000, 4, [&](size_t) {
            ++running;
            ++started;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            --running;
            return FileVerdict{};
        });
        while (started.load() == 0) std::this_thread::yield();
    }
    // The counter is back at 0 only if the destructor waited until each test that began had
    // returned; the tests use locals by reference, so returning earlier would leave them dangling.
    EXPECT_EQ(running.load(), 0);
    // Of 1000 items at most four per worker may have begun: destroying the pool must not work off
    // the rest of the list.
    EXPECT_LE(started.load(), 16);
}

TEST(OrderedPoolTest, StopGivesTheFinishedItemsInOrderAndAbandonsOnesPastTheGrace) {
    // Kept alive past the test: an abandoned worker may still be waiting in it.
    static auto* gate = new Gate;
    bool abandoned = false;
    std::vector<size_t> given;
    {
        // Item 0 is held until the end, items 1 and 2 finish at once: the stop gives 1 and 2 and
        // abandons 0.
        OrderedPool pool(1000, 3, [](size_t i) {
            // Blocks one worker for longer than the grace given to Stop, while the other two carry
            // on.
            if (i == 0) gate->Enter(0);
            return FileVerdict{};
        });
        while (pool.Finished() < 2) std::this_thread::yield();
        // Item 0 is in flight; the other workers may be testing later items at this moment.
        EXPECT_GE(pool.Busy(), 1u);
        // Item 0 stays blocked, so the 50 ms run out and it is given up. Finished items behind it
        // are returned all the same, although Take would have held them back to keep the order.
        for (auto& [index, verdict] : pool.Stop(std::chrono::milliseconds(50), &abandoned)) {
            given.push_back(index);
        }
        EXPECT_TRUE(pool.Done());
        // Nothing was taken, so the workers went at most one window (64 per worker) ahead.
        EXPECT_LE(pool.End(), 3u * 64);
    }
    EXPECT_TRUE(abandoned);
    // ASSERT, since front() on an empty vector is undefined.
    ASSERT_FALSE(given.empty());
    EXPECT_NE(given.front(), 0u);
    // Apart from the abandoned item at the front there must be no gap: each index follows the one
    // before it.
    for (size_t i = 1; i < given.size(); ++i) EXPECT_EQ(given[i], given[i - 1] + 1);
    // Releases the abandoned worker, which would otherwise stay blocked in item 0.
    gate->OpenBelow(1);
}

TEST(OrderedPoolTest, StopWaitsTheGraceForItemsInFlightAndReportsThem) {
    std::atomic<bool> stop{false};
    std::vector<size_t> reported;
    size_t busyAtStop = 0;
    PoolCallbacks callbacks;
    callbacks.test = [&](size_t i) {
        if (i == 5) stop = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return FileVerdict{};
    };
    callbacks.report = [&](size_t i, FileVerdict) { reported.push_back(i); };
    callbacks.tick = [](size_t) {};
    // Asks through stopRequested instead of the cancel flag, which is passed as null below. A stop
    // sets stopped in the outcome.
    callbacks.stopRequested = [&] { return stop.load(); };
    callbacks.stopping = [&](size_t busy) { busyAtStop = busy; };
    // The grace of 10 s is far longer than a 20 ms test, so the items in flight can finish and
    // none is abandoned.
    const PoolOutcome outcome = RunInOrder(100000, 2, callbacks, nullptr, std::chrono::seconds(10));
    EXPECT_TRUE(outcome.stopped);
    EXPECT_FALSE(outcome.abandoned);
    EXPECT_EQ(outcome.reported, reported.size());
    EXPECT_GT(reported.size(), 5u);
    EXPECT_LT(reported.size(), 100000u);
    // At most one item per worker can be in flight; fewer is possible if one has just finished.
    EXPECT_LE(busyAtStop, 2u);
    for (size_t i = 0; i < reported.size(); ++i) EXPECT_EQ(reported[i], i);
}

// A known verdict that says more than "good": a failure, a good verdict with a detail, and one
// with the share of the picture that survives.
FileVerdict KnownVerdict(size_t index) {
    // The four shapes take turns, so neighbours differ and a verdict moved by one place is
    // noticed. Index 4 gives the error "known 4", index 5 the note, index 6 the share of 3 in 8
    // rows.
    switch (index % 4) {
        case 0:
            return {false, "known " + std::to_string(index), "why", std::nullopt};
        case 1:
            return {true, "", "a note", std::nullopt};
        case 2:
            return {false, "cut", "", IntactPart{3, 8, IntactPart::Unit::kRows}};
        default:
            return {};
    }
}

TEST(OrderedPoolTest, KnownVerdictsAreReportedInPlaceAndOnlyTheOthersTested) {
    struct Pattern {
        const char* what;
        std::function<bool(size_t)> known;
    };
    // The patterns cover no tests, tests for the whole list, and known verdicts before, between
    // and after the tested items. "all but a few" leaves six of the 300 to test: 7, 57, 107, 157,
    // 207 and 257.
    const std::vector<Pattern> patterns = {
        {"none", [](size_t) { return false; }},
        {"all", [](size_t) { return true; }},
        {"every other", [](size_t i) { return i % 2 == 1; }},
        {"all but a few", [](size_t i) { return i % 50 != 7; }},
        {"the first half", [](size_t i) { return i < 150; }},
        {"the second half", [](size_t i) { return i >= 150; }},
    };
    const size_t count = 300;
    for (const Pattern& pattern : patterns) {
        for (const int workers : {1, 3}) {
            SCOPED_TRACE(std::string(pattern.what) + ", workers " + std::to_string(workers));
            KnownVerdicts known;
            size_t knownCount = 0;
            // Set in an order other than the list's, one twice: the last one counts.
            for (size_t i = count; i-- > 0;) {
                if (!pattern.known(i)) continue;
                // Overwritten by the next line; if the first value survived, report would see the
                // error "replaced".
                known.Set(i, {false, "replaced", {}, std::nullopt});
                known.Set(i, KnownVerdict(i));
                ++knownCount;
            }
            // Setting an item twice must count it once.
            EXPECT_EQ(known.Count(), knownCount);
            // Guards testedItems, which several workers append to. Neither order nor lastTick is
            // locked.
            std::mutex mutex;
            std::vector<size_t> testedItems;
            std::vector<size_t> order;
            PoolCallbacks callbacks;
            callbacks.test = [&](size_t i) {
                std::this_thread::sleep_for(std::chrono::microseconds(20 * ((i * 7) % 5)));
                std::lock_guard lock(mutex);
                testedItems.push_back(i);
                return Judge(i);
            };
            callbacks.report = [&](size_t i, FileVerdict v) {
                order.push_back(i);
                const FileVerdict expected = pattern.known(i) ? KnownVerdict(i) : Judge(i);
                EXPECT_EQ(v.good, expected.good) << i;
                EXPECT_EQ(v.error, expected.error) << i;
                EXPECT_EQ(v.detail, expected.detail) << i;
                EXPECT_EQ(v.intact, expected.intact) << i;
            };
            size_t lastTick = 0;
            callbacks.tick = [&](size_t finished) {
                EXPECT_GE(finished, lastTick);
                EXPECT_LE(finished, count);
                lastTick = finished;
            };
            // The known verdicts are moved into the run, so the loop builds a new set for each
            // number of workers.
            const PoolOutcome outcome = RunInOrder(count, std::move(known), workers, callbacks);
            EXPECT_EQ(outcome.reported, count);
            EXPECT_FALSE(outcome.stopped);
            // Progress includes the known items, so the last tick reaches count even if nothing
            // was tested.
            EXPECT_EQ(lastTick, count);
            ASSERT_EQ(order.size(), count);
            for (size_t i = 0; i < count; ++i) EXPECT_EQ(order[i], i);
            // Workers append in the order they finish, so the list is sorted before the
            // comparison. Equality then also shows that no item was tested twice.
            std::sort(testedItems.begin(), testedItems.end());
            std::vector<size_t> unknown;
            for (size_t i = 0; i < count; ++i) {
                if (!pattern.known(i)) unknown.push_back(i);
            }
            EXPECT_EQ(testedItems, unknown);
        }
    }
}

// Cut short, by a cancel or a stop, while the workers test or while the known verdicts after the
// last test are reported: what is reported is a prefix of the list, in order.
TEST(OrderedPoolTest, ARunWithKnownVerdictsCutShortReportsAPrefix) {
    struct Cut {
        const char* what;
        bool byStop;
        size_t testedAt;    // the item whose test asks for the cut; count: none
        size_t reportedAt;  // the item whose report asks for it; count: none
    };
    const size_t count = 20000;
    // Items 0, 100, ... 9900 are tested; the rest (and all from 10000 on) are known.
    const auto isKnown = [](size_t i) { return i >= 10000 || i % 100 != 0; };
    const std::vector<Cut> cuts = {
        {"cancel in a test", false, 5000, count},
        {"stop in a test", true, 5000, count},
        {"cancel among the known at the end", false, count, 12000},
        {"stop among the known at the end", true, count, 12000},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.what);
        KnownVerdicts known;
        for (size_t i = 0; i < count; ++i) {
            if (isKnown(i)) known.Set(i, {});
        }
        // One flag serves both kinds of cut: its address is passed for a cancel, and stopRequested
        // reads it for a stop.
        std::atomic<bool> flag{false};
        std::vector<size_t> order;
        PoolCallbacks callbacks;
        callbacks.test = [&](size_t i) {
            EXPECT_FALSE(isKnown(i)) << i;
            if (i == cut.testedAt) flag = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return FileVerdict{};
        };
        callbacks.report = [&](size_t i, FileVerdict) {
            order.push_back(i);
            // Set while a known verdict is being reported, so the run has to look at the request
            // between reports and not just between tests.
            if (i == cut.reportedAt) flag = true;
        };
        callbacks.tick = [](size_t) {};
        if (cut.byStop) callbacks.stopRequested = [&] { return flag.load(); };
        const PoolOutcome outcome =
            RunInOrder(count, std::move(known), 2, callbacks, cut.byStop ? nullptr : &flag);
        EXPECT_EQ(outcome.stopped, cut.byStop);
        EXPECT_EQ(outcome.reported, order.size());
        // ASSERT, so a wrong order ends the test at the first mismatch instead of printing
        // thousands.
        for (size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], i);
        if (cut.testedAt < count) {
            // The item that asked for the cut was in flight, so it belongs to the prefix, which
            // therefore has at least 5001 items.
            EXPECT_GT(order.size(), cut.testedAt);
            EXPECT_LT(order.size(), 10000u);
            // The prefix ends before an item that was not tested.
            EXPECT_EQ(order.size() % 100, 0u);
        } else {
            // Item 12000 had been reported when the flag was set, and the next check shows that
            // the rest of the known items did not all follow.
            EXPECT_GT(order.size(), cut.reportedAt);
            EXPECT_LT(order.size(), count);
        }
    }
}

}  // namespace
}  // namespace velbrin
