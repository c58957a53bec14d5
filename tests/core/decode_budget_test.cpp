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

}  // namespace
}  // namespace velbrin
