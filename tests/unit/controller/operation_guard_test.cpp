#include "controller/operation_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace controller {
namespace {

// Operations that asked for the guard one after another run in that order,
// however the scheduler wakes their threads.
TEST(OperationGuard, WaitersAreServedInArrivalOrder)
{
    constexpr size_t operations = 6;
    std::mutex order_mutex;
    std::vector<size_t> order; // guarded by order_mutex
    std::vector<std::jthread> threads;
    {
        base::FifoLock held = operation_guard();
        for (size_t i = 0; i < operations; ++i) {
            threads.emplace_back([i, &order, &order_mutex] {
                base::FifoLock guard = operation_guard();
                std::lock_guard lock(order_mutex);
                order.push_back(i);
            });
            // Let operation i queue before i + 1 is even started.
            while (OPERATION().waiting() < i + 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    threads.clear();
    std::vector<size_t> expected;
    for (size_t i = 0; i < operations; ++i)
        expected.push_back(i);
    EXPECT_EQ(order, expected);
}

TEST(OperationGuard, OneHolderAtATimeAndReleasedWhenDropped)
{
    {
        base::FifoLock held = operation_guard();
        EXPECT_FALSE(OPERATION().try_lock());
    }
    ASSERT_TRUE(OPERATION().try_lock());
    OPERATION().unlock();
}

} // namespace
} // namespace controller
