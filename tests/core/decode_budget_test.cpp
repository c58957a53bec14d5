// The decode budget the workers of a scan share.

#include "formats/decode_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace velbrin {
namespace {

TEST(DecodeBudgetTest, ReservationsWaitForRoomAndALargeOneRunsAlone) {
    DecodeBudget budget(100);
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    std::atomic<uint64_t> mostHeld{0};
    const auto work = [&](uint64_t bytes) {
        const DecodeBudget::Reservation held = budget.Reserve(bytes);
        const int now = ++running;
        int seen = mostAtOnce.load();
        while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) {
        }
        uint64_t inUse = budget.InUse();
        uint64_t before = mostHeld.load();
        while (inUse > before && !mostHeld.compare_exchange_weak(before, inUse)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        --running;
    };
    std::vector<std::thread> threads;
    // Sixty each: only one holds the budget at a time. A reservation beyond the budget holds all
    // of it.
    for (const uint64_t bytes : {60, 60, 60, 500, 60}) threads.emplace_back(work, bytes);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(mostAtOnce.load(), 1);
    EXPECT_LE(mostHeld.load(), 100u);
    EXPECT_EQ(budget.PeakInUse(), 100u);
    EXPECT_EQ(budget.InUse(), 0u);

    // Two of forty fit together.
    const DecodeBudget::Reservation a = budget.Reserve(40);
    const DecodeBudget::Reservation b = budget.Reserve(40);
    EXPECT_EQ(budget.InUse(), 80u);
}

TEST(DecodeBudgetTest, AMovedReservationIsGivenBackOnce) {
    DecodeBudget budget(10);
    {
        DecodeBudget::Reservation a = budget.Reserve(7);
        DecodeBudget::Reservation b = std::move(a);
        EXPECT_EQ(a.Bytes(), 0u);
        EXPECT_EQ(budget.InUse(), 7u);
        a = budget.Reserve(3);
        EXPECT_EQ(budget.InUse(), 10u);
        b = std::move(a);  // the 7 go back
        EXPECT_EQ(budget.InUse(), 3u);
    }
    EXPECT_EQ(budget.InUse(), 0u);
}

TEST(DecodeBudgetTest, WorkersHoldingTheirFilesNeverWaitForEachOtherForEver) {
    // Two workers hold 45 each (their files), then each asks 30 more (its decode): neither fits
    // beside the other, and each would wait for the other. One goes on over the budget.
    DecodeBudget budget(100);
    std::atomic<int> holding{0};
    std::atomic<int> done{0};
    const auto worker = [&] {
        const DecodeBudget::Reservation file = budget.Reserve(45);
        ++holding;
        while (holding.load() < 2) std::this_thread::yield();
        const DecodeBudget::Reservation decode = budget.Reserve(30);
        ++done;
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    EXPECT_EQ(done.load(), 2);
    EXPECT_EQ(budget.InUse(), 0u);
    // A worker that holds the whole budget asks nothing more of it.
    const DecodeBudget::Reservation all = budget.Reserve(500);
    EXPECT_EQ(all.Bytes(), 100u);
    const DecodeBudget::Reservation more = budget.Reserve(10);
    EXPECT_EQ(more.Bytes(), 0u);
    EXPECT_EQ(budget.InUse(), 100u);
}

TEST(DecodeBudgetTest, KeptBuffersAreReusedAndGivenUpForRoom) {
    DecodeBudget budget(100);
    std::vector<uint8_t> buffer;
    buffer.reserve(50);
    const uint8_t* const data = buffer.data();
    budget.KeepBuffer(std::move(buffer));
    EXPECT_EQ(budget.InUse(), 50u);  // counted while kept
    {
        std::vector<uint8_t> read;
        const DecodeBudget::Reservation file = budget.ReserveFile(40, 48, read);
        EXPECT_EQ(read.data(), data);  // the kept buffer, for a file it holds
        EXPECT_EQ(file.Bytes(), 50u);
        EXPECT_EQ(budget.InUse(), 50u);
        budget.KeepBuffer(std::move(read));
    }
    EXPECT_EQ(budget.InUse(), 50u);
    {
        // A larger file gets a new buffer; the kept one is given up, there being no room for both.
        std::vector<uint8_t> read;
        const DecodeBudget::Reservation file = budget.ReserveFile(70, 80, read);
        EXPECT_EQ(read.capacity(), 0u);
        EXPECT_EQ(file.Bytes(), 80u);
        EXPECT_EQ(budget.InUse(), 80u);
    }
    EXPECT_EQ(budget.InUse(), 0u);
    // A buffer larger than the budget is never kept.
    std::vector<uint8_t> huge;
    huge.reserve(101);
    budget.KeepBuffer(std::move(huge));
    EXPECT_EQ(budget.InUse(), 0u);
}

}  // namespace
}  // namespace velbrin
