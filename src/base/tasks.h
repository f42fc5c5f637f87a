#pragma once

// The task runtime: worker pools for commands that must not run on the main
// thread, and the waiting primitives built on std::stop_token.
//
// Two process-wide pools exist: one for task commands (spawn_task) and one for
// work that blocks for a long time on I/O or child processes (spawn_blocking),
// so that a slow blocking job never delays a command that would answer at
// once. Each pool starts a new thread whenever no idle one can take a job, so
// a job waiting for the operation guard never holds up any other; idle threads
// linger a while for the next job and then end.
//
// At process exit both pools ask their threads to stop (this_task_stop_token()
// reports it) before either joins any, so that a task waiting for a blocking
// job never holds the exit up; jobs that wait through sleep_for or wait_for
// with that token therefore end promptly.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace base {

class WorkerPool {
public:
    explicit WorkerPool(std::chrono::milliseconds idle_linger);
    // Stops every worker and joins it; waits for the jobs that are running.
    ~WorkerPool();
    // Begins the shutdown without waiting: queued jobs are dropped, later
    // ones refused, and every worker's stop token is stopped.
    void stop();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs `job` on a worker, starting a new one when none is idle. Jobs
    // submitted after the pool began to shut down are dropped. A job must not
    // throw: an escaping exception ends the process, as in any thread.
    void spawn(std::function<void()> job);

    // Threads that currently exist (running a job or idle).
    size_t thread_count() const;
    // Threads waiting for a job.
    size_t idle_count() const;

private:
    struct Worker {
        std::jthread thread;
        bool finished { false }; // guarded by m_mutex
    };

    void run_worker(std::stop_token stop, Worker& self);
    std::list<Worker> take_finished_workers();

    const std::chrono::milliseconds m_idle_linger;
    mutable std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::deque<std::function<void()>> m_queue; // guarded by m_mutex
    std::list<Worker> m_workers; // guarded by m_mutex
    size_t m_idle { 0 }; // guarded by m_mutex: workers waiting for a job
    bool m_shutting_down { false }; // guarded by m_mutex
};

// The process-wide pools.
void spawn_task(std::function<void()> job);
void spawn_blocking(std::function<void()> job);

// Inside a pool job: the token that is stopped when the pool shuts down.
// Elsewhere: a token that is never stopped.
std::stop_token this_task_stop_token();

// Sleeps for `duration` unless `stop` is requested first. True when the whole
// time passed, false when woken by a stop request.
bool sleep_for(std::stop_token stop, std::chrono::steady_clock::duration duration);

enum class WaitOutcome { Ready, TimedOut, Stopped };

// Waits on `condition` until `ready()` holds, `stop` is requested or `timeout`
// passes, whichever comes first. `ready` is checked under `lock` and wins
// over the other two when both hold.
template <class Lock, class Predicate>
WaitOutcome wait_for(std::condition_variable_any& condition, Lock& lock, std::stop_token stop,
    std::chrono::steady_clock::duration timeout, Predicate ready)
{
    if (condition.wait_for(lock, stop, timeout, ready))
        return WaitOutcome::Ready;
    return stop.stop_requested() ? WaitOutcome::Stopped : WaitOutcome::TimedOut;
}

// A mutex that is handed to waiters strictly in the order they asked for it,
// so that an operation queued first also runs first. Waiters block their
// thread: take it from a task or the blocking pool, never from the main thread.
class FifoMutex {
public:
    FifoMutex() = default;
    FifoMutex(const FifoMutex&) = delete;
    FifoMutex& operator=(const FifoMutex&) = delete;

    void lock();
    // Gives up waiting when `stop` is requested: false then, and the place in
    // the queue is handed on to the next waiter.
    [[nodiscard]] bool lock(std::stop_token stop);
    // Succeeds only when the mutex is free and nobody is queued for it.
    [[nodiscard]] bool try_lock();
    void unlock();

    // Threads queued for the mutex right now (not counting the holder).
    size_t waiting() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable_any m_turn;
    std::deque<uint64_t> m_queue; // guarded by m_mutex: tickets of the waiters, oldest first
    uint64_t m_next_ticket { 0 }; // guarded by m_mutex
    bool m_locked { false }; // guarded by m_mutex
};

// Holds a FifoMutex for its lifetime.
class [[nodiscard]] FifoLock {
public:
    explicit FifoLock(FifoMutex& mutex)
        : m_mutex(&mutex)
    {
        mutex.lock();
    }
    // Takes over a mutex that the caller has already locked.
    FifoLock(FifoMutex& mutex, std::adopt_lock_t)
        : m_mutex(&mutex)
    {
    }
    FifoLock(FifoLock&& other) noexcept
        : m_mutex(std::exchange(other.m_mutex, nullptr))
    {
    }
    FifoLock& operator=(FifoLock&&) = delete;
    FifoLock(const FifoLock&) = delete;
    FifoLock& operator=(const FifoLock&) = delete;
    ~FifoLock()
    {
        if (m_mutex)
            m_mutex->unlock();
    }

private:
    FifoMutex* m_mutex;
};

} // namespace base
