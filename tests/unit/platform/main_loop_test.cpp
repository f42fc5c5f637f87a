#include "platform/main_loop.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(MainLoop, RunsPostedWorkInOrderOnTheLoopThread)
{
    platform::MainLoop loop;
    std::vector<int> seen;
    auto loop_thread = std::this_thread::get_id();
    std::vector<std::jthread> posters;
    // One poster thread keeps its own order; the loop must not reorder it.
    posters.emplace_back([&] {
        for (int i = 0; i < 100; ++i)
            loop.post([&, i] {
                EXPECT_EQ(std::this_thread::get_id(), loop_thread);
                seen.push_back(i);
                if (i == 99)
                    loop.quit();
            });
    });
    loop.run();
    std::vector<int> wanted(100);
    for (int i = 0; i < 100; ++i)
        wanted[i] = i;
    EXPECT_EQ(seen, wanted);
}

TEST(MainLoop, QuitBeforeRunReturnsAtOnceWithoutRunningWork)
{
    platform::MainLoop loop;
    bool ran = false;
    loop.post([&] { ran = true; });
    loop.quit();
    loop.run(); // a hang here fails by the test's time limit
    EXPECT_FALSE(ran);
}

TEST(MainLoop, WorkLeftOrPostedAfterTheLoopEndedNeverRuns)
{
    bool ran = false;
    {
        platform::MainLoop loop;
        loop.post([&] { loop.quit(); });
        loop.post([&] { ran = true; }); // pending when the loop ends
        loop.run();
        loop.post([&] { ran = true; }); // posted after the end
    }
    // A later loop on the same context must not pick the old work up.
    platform::MainLoop next;
    next.post([&] { next.quit(); });
    next.run();
    EXPECT_FALSE(ran);
}

} // namespace
