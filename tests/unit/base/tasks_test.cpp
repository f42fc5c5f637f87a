/*
 * Checks the worker pools, the waits that a stop request can end, and the mutex that serves
 * threads in arrival order. Jobs and threads report back through promises, atomics and counters,
 * and the tests bound many of their waits so that a stuck implementation fails instead of hanging.
 * Where a state has no notification, such as a thread count or queue length, the tests poll it
 * with `eventually`. One test starts this same program again to observe how a process exits while
 * its pools are busy.
 */
#include "base/current_executable.h"
#include "base/process.h"
#include "base/tasks.h"
#include "base/wait_for_job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using base::FifoLock;
using base::FifoMutex;
using base::WaitOutcome;
using base::WorkerPool;

// Generous bound for "this should happen": only a broken implementation
// ever reaches it, and then the test fails instead of hanging.
constexpr auto patience = 20s;

// Polls about once per millisecond. The condition is tested before the deadline, so one that
// already holds succeeds without sleeping, and false means it was still unmet after `patience` had
// passed.
template <class Predicate> bool eventually(Predicate condition)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(WorkerPool, RunsJobsThatBlockOnEachOtherAllAtOnce)
{
    // Each job waits until every job has started; a pool that did not grow
    // while its workers were busy would leave some of them waiting.
    constexpr int job_count = 12;
    WorkerPool pool(1s);
    std::mutex mutex;
    std::condition_variable all_started;
    int started = 0;
    std::atomic<int> saw_everyone { 0 };
    std::atomic<int> finished { 0 };
    for (int i = 0; i < job_count; ++i) {
        pool.spawn([&] {
            std::unique_lock lock(mutex);
            ++started;
            all_started.notify_all();
            // Waiting releases the lock, which lets the other jobs in to count themselves. With
            // only 11 workers `started` would stop at 11, the waits would time out, and
            // `saw_everyone` would fall short of 12.
            if (all_started.wait_for(lock, patience, [&] { return started == job_count; }))
                ++saw_everyone;
            ++finished;
        });
    }
    ASSERT_TRUE(eventually([&] { return finished == job_count; }));
    EXPECT_EQ(saw_everyone, job_count);
    // Twelve jobs that overlap need twelve threads, and an exact count also rules out spare ones.
    // It is read as soon as the jobs are done, before idle workers start to leave.
    EXPECT_EQ(pool.thread_count(), size_t(job_count));
}

TEST(WorkerPool, ReusesAnIdleWorkerAndLetsItGoAfterTheLinger)
{
    WorkerPool pool(1s);
    for (int i = 0; i < 5; ++i) {
        std::promise<std::thread::id> ran;
        pool.spawn([&] { ran.set_value(std::this_thread::get_id()); });
        // The job must run on a worker, not inside spawn() on the calling thread.
        EXPECT_NE(ran.get_future().get(), std::this_thread::get_id());
        // The next job must find the worker idle, not merely finishing.
        ASSERT_TRUE(eventually([&] { return pool.idle_count() == 1; }));
        EXPECT_EQ(pool.thread_count(), 1u);
    }
    // With no further jobs the last worker must end by itself; the pool is still alive here, so
    // its destructor plays no part.
    EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; }));

    // A pool whose workers have all ended starts a new one for the next job.
    std::promise<void> ran;
    pool.spawn([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(patience), std::future_status::ready);
}

TEST(WorkerPool, ShutdownStopsWaitingJobsAndJoinsThem)
{
    std::atomic<int> woke_by_stop { 0 };
    std::promise<void> started;
    {
        // The inner scope destroys the pool before the counter is checked. The destructor has to
        // request a stop and join the worker, or the increment might not have happened yet.
        WorkerPool pool(1s);
        pool.spawn([&] {
            // The token is looked up from inside the job. Outside a job the same call gives a
            // token that can never be stopped, as the end of this test checks.
            const auto stop = base::this_task_stop_token();
            EXPECT_TRUE(stop.stop_possible());
            started.set_value();
            if (!base::sleep_for(stop, 1h))
                ++woke_by_stop;
        });
        // Makes sure the destructor meets a job that is already running, not one still in the
        // queue.
        started.get_future().wait();
    }
    EXPECT_EQ(woke_by_stop, 1);
    EXPECT_FALSE(base::this_task_stop_token().stop_possible());
}

TEST(WorkerPool, ProcessWidePoolsRunJobs)
{
    std::promise<void> task, blocking;
    base::spawn_task([&] { task.set_value(); });
    base::spawn_blocking([&] { blocking.set_value(); });
    EXPECT_EQ(task.get_future().wait_for(patience), std::future_status::ready);
    EXPECT_EQ(blocking.get_future().wait_for(patience), std::future_status::ready);
}

// Run by ExitEndsATaskWaitingForABlockingJob in a copy of this program: a
// task waits for a blocking job that only its stop token ends, and the
// process exits meanwhile. The blocking pool is made first, so that it is
// torn down last.
TEST(WorkerPool, DISABLED_ExitWhileATaskWaitsForABlockingJob)
{
    std::promise<void> made, waiting;
    base::spawn_blocking([&] { made.set_value(); });
    made.get_future().wait();
    base::spawn_task([&] {
        (void)base::run_on_blocking_pool([&] {
            waiting.set_value();
            return base::sleep_for(base::this_task_stop_token(), 1h);
        });
    });
    // Exit begins only when the inner job is running and the task is blocked on it, so both pools
    // are busy at that moment.
    waiting.get_future().wait();
    // std::exit runs the destructors of static objects but does not unwind this function, so the
    // promises captured by the jobs stay alive during the teardown.
    std::exit(0);
}

TEST(WorkerPool, ExitEndsATaskWaitingForABlockingJob)
{
    base::ProcessOptions options;
    options.executable = *base::current_executable();
    // Tests with the DISABLED_ prefix are skipped unless this flag is given. The filter names that
    // single test, so the copy does not run the present test and start further copies.
    options.args = { "--gtest_also_run_disabled_tests",
        "--gtest_filter=WorkerPool.DISABLED_ExitWhileATaskWaitsForABlockingJob" };
    options.stdout_mode = base::OutputMode::Discard;
    options.stderr_mode = base::OutputMode::Discard;
    auto child = base::Child::spawn(options);
    ASSERT_TRUE(child.has_value()) << child.error();
    std::optional<base::ExitStatus> status;
    const bool ended = eventually([&] {
        auto now = child->try_wait();
        // Two layers are flattened here: a failed poll and a child that is still running both
        // leave `status` empty, so polling goes on until the deadline.
        status = now ? *now : std::nullopt;
        return status.has_value();
    });
    // Comes before the assertion, which would leave the test and the stuck child behind.
    if (!ended)
        (void)child->kill();
    ASSERT_TRUE(ended) << "the process did not exit within " << patience.count() << " s";
    EXPECT_TRUE(status->success());
}

TEST(Waiting, SleepAndWaitReportWhatEndedThem)
{
    // A default token has no stop source, so the sleep can end only by running its full time,
    // which is reported as true.
    EXPECT_TRUE(base::sleep_for(std::stop_token(), 1ms));

    std::stop_source stopped;
    stopped.request_stop();
    // The stop was requested beforehand, so the one-hour sleep must return at once.
    EXPECT_FALSE(base::sleep_for(stopped.get_token(), 1h));

    std::mutex mutex;
    std::condition_variable_any condition;
    std::unique_lock lock(mutex);
    struct Case {
        const char* what;
        bool ready;
        bool stop;
        WaitOutcome outcome;
    };
    // The order of precedence: a true condition wins even over a stop request, and a timeout is
    // reported only when neither applies.
    const Case cases[] = {
        { "condition already true", true, false, WaitOutcome::Ready },
        { "condition true and stop requested", true, true, WaitOutcome::Ready },
        { "stop requested", false, true, WaitOutcome::Stopped },
        { "nothing happens", false, false, WaitOutcome::TimedOut },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::stop_source source;
        if (c.stop)
            source.request_stop();
        EXPECT_EQ(base::wait_for(condition, lock, source.get_token(), 20ms, [&] { return c.ready; }), c.outcome);
    }
}

TEST(Waiting, StopRequestFromAnotherThreadWakesTheWaiter)
{
    std::stop_source source;
    std::mutex mutex;
    std::condition_variable_any condition;
    std::promise<WaitOutcome> outcome;
    std::jthread waiter([&] {
        std::unique_lock lock(mutex);
        // The predicate stays false and nobody notifies the condition, so within the hour only the
        // stop request can end this wait. The request may come before or after the wait begins;
        // both orders must give Stopped.
        outcome.set_value(base::wait_for(condition, lock, source.get_token(), 1h, [] { return false; }));
    });
    source.request_stop();
    auto future = outcome.get_future();
    ASSERT_EQ(future.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(future.get(), WaitOutcome::Stopped);
}

// Starts one thread per entry that queues for `mutex`, each only after the one
// before it is queued, so the arrival order is known.
std::vector<std::jthread> queue_in_order(FifoMutex& mutex, int count, std::vector<int>& order, std::mutex& order_mutex)
{
    // The caller must already hold `mutex`. Otherwise the first thread would take it at once and
    // the queue would never reach the expected length.
    std::vector<std::jthread> threads;
    for (int i = 0; i < count; ++i) {
        // The index is captured by value because the loop variable changes while the thread waits.
        // The rest is captured by reference and must outlive the returned threads.
        threads.emplace_back([&, i] {
            FifoLock lock(mutex);
            std::lock_guard guard(order_mutex);
            order.push_back(i);
        });
        // The holder is not counted as waiting: with the caller holding the mutex, the first
        // queued thread makes the count 1.
        EXPECT_TRUE(eventually([&] { return mutex.waiting() == size_t(i + 1); }));
    }
    return threads;
}

TEST(FifoMutex, ServesWaitersInArrivalOrder)
{
    FifoMutex mutex;
    std::mutex order_mutex;
    std::vector<int> order;
    mutex.lock();
    auto threads = queue_in_order(mutex, 8, order, order_mutex);
    mutex.unlock();
    // Destroying the threads joins them, so `order` is complete and no longer being written when
    // it is compared.
    threads.clear();
    EXPECT_EQ(order, (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7 }));
    EXPECT_EQ(mutex.waiting(), 0u);
    EXPECT_TRUE(mutex.try_lock());
    mutex.unlock();
}

TEST(FifoMutex, TryLockNeverJumpsTheQueue)
{
    FifoMutex mutex;
    ASSERT_TRUE(mutex.try_lock());
    EXPECT_FALSE(mutex.try_lock());
    std::promise<void> acquired;
    std::promise<void> release;
    std::jthread waiter([&] {
        FifoLock lock(mutex);
        acquired.set_value();
        // Keeps the mutex held until the test says so, so the later try_lock meets a lock that is
        // certainly taken.
        release.get_future().wait();
    });
    ASSERT_TRUE(eventually([&] { return mutex.waiting() == 1; }));
    mutex.unlock();
    // Free for an instant or already handed on: either way the waiter that
    // came first gets it, not this late try_lock.
    EXPECT_FALSE(mutex.try_lock());
    acquired.get_future().wait();
    EXPECT_FALSE(mutex.try_lock());
    release.set_value();
    // After the join the waiter's FifoLock is gone, so the mutex must be free for the next line.
    waiter.join();
    EXPECT_TRUE(mutex.try_lock());
    mutex.unlock();
}

TEST(FifoMutex, AWaiterThatGivesUpPassesItsTurnOn)
{
    FifoMutex mutex;
    mutex.lock();
    std::stop_source give_up;
    std::promise<bool> first_result;
    // This form of lock() returns whether the mutex was obtained; false means the stop request
    // ended the wait.
    std::jthread first([&] { first_result.set_value(mutex.lock(give_up.get_token())); });
    ASSERT_TRUE(eventually([&] { return mutex.waiting() == 1; }));
    std::promise<void> second_acquired;
    std::jthread second([&] {
        FifoLock lock(mutex);
        second_acquired.set_value();
    });
    ASSERT_TRUE(eventually([&] { return mutex.waiting() == 2; }));

    // The mutex is still held here, so the first thread can return only by giving up. The queue
    // shrinks from 2 to 1, and the unlock must then reach the second thread, not the abandoned
    // place.
    give_up.request_stop();
    EXPECT_FALSE(first_result.get_future().get());
    EXPECT_EQ(mutex.waiting(), 1u);
    mutex.unlock();
    EXPECT_EQ(second_acquired.get_future().wait_for(patience), std::future_status::ready);
    second.join();
    EXPECT_TRUE(mutex.try_lock());
    mutex.unlock();

    // A stop that is already requested does not keep a free mutex from being taken.
    EXPECT_TRUE(mutex.lock(give_up.get_token()));
    mutex.unlock();
}

TEST(FifoMutex, GuardsSharedStateUnderContention)
{
    FifoMutex mutex;
    long counter = 0;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 2000; ++i) {
                    FifoLock lock(mutex);
                    // Reading, yielding and writing back are separate steps so that a broken lock
                    // shows. If two threads were inside together, both could read 5 and both store
                    // 6, losing one increment.
                    const long seen = counter;
                    std::this_thread::yield();
                    counter = seen + 1;
                }
            });
        }
    }
    // Four threads with 2000 rounds each give 8000; the scope above has joined them, so this read
    // has no competitor.
    EXPECT_EQ(counter, 8000);
}

} // namespace
