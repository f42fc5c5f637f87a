#include "base/tasks.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace base {

namespace {

// The stop token of the pool worker running on this thread; empty (never
// stopped) on every other thread.
thread_local std::stop_token t_task_stop;

// Idle workers stay this long for the next job before they end, which keeps
// bursts of commands (polling every 250 ms, for instance) from starting a
// thread each time.
constexpr std::chrono::seconds pool_idle_linger { 10 };

} // namespace

WorkerPool::WorkerPool(std::chrono::milliseconds idle_linger)
    : m_idle_linger(idle_linger)
{
}

WorkerPool::~WorkerPool()
{
    stop();
    std::list<Worker> workers;
    {
        std::lock_guard lock(m_mutex);
        workers.splice(workers.end(), m_workers);
    }
    for (auto& worker : workers) {
        // A job that ends the process (std::exit from a worker) runs this
        // destructor on that very worker, which cannot join itself; it is
        // let go instead, since the process is ending anyway.
        if (worker.thread.get_id() == std::this_thread::get_id())
            worker.thread.detach();
    }
    // Destroying the list joins every remaining worker.
}

void WorkerPool::stop()
{
    std::deque<std::function<void()>> dropped;
    std::vector<std::stop_source> stops;
    {
        std::lock_guard lock(m_mutex);
        m_shutting_down = true;
        dropped.swap(m_queue);
        for (auto& worker : m_workers)
            stops.push_back(worker.thread.get_stop_source());
    }
    // Outside the lock: stop callbacks and the dropped jobs' destructors may
    // do anything, spawning included.
    for (auto& stop : stops)
        stop.request_stop();
}

void WorkerPool::spawn(std::function<void()> job)
{
    std::list<Worker> finished;
    std::unique_lock lock(m_mutex);
    finished = take_finished_workers();
    if (m_shutting_down)
        return;
    m_queue.push_back(std::move(job));
    // Every idle worker takes exactly one queued job, so a queue longer than
    // the idle count means a job would otherwise wait for a busy worker.
    if (m_queue.size() <= m_idle) {
        lock.unlock();
        m_wake.notify_one();
        return;
    }
    auto& worker = m_workers.emplace_back();
    try {
        worker.thread = std::jthread([this, &worker](std::stop_token stop) { run_worker(stop, worker); });
    } catch (const std::system_error&) {
        // No thread could be started: the job stays queued for the next
        // worker that becomes free.
        m_workers.pop_back();
    }
}

size_t WorkerPool::thread_count() const
{
    std::lock_guard lock(m_mutex);
    return size_t(std::count_if(m_workers.begin(), m_workers.end(), [](const Worker& w) { return !w.finished; }));
}

size_t WorkerPool::idle_count() const
{
    std::lock_guard lock(m_mutex);
    return m_idle;
}

std::list<WorkerPool::Worker> WorkerPool::take_finished_workers()
{
    std::list<Worker> finished;
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        auto next = std::next(it);
        if (it->finished)
            finished.splice(finished.end(), m_workers, it);
        it = next;
    }
    return finished;
}

void WorkerPool::run_worker(std::stop_token stop, Worker& self)
{
    t_task_stop = stop;
    std::unique_lock lock(m_mutex);
    while (true) {
        if (m_queue.empty()) {
            ++m_idle;
            const bool has_job = m_wake.wait_for(lock, stop, m_idle_linger, [this] { return !m_queue.empty(); });
            --m_idle;
            if (!has_job || stop.stop_requested())
                break;
        }
        auto job = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        job();
        // The job's captures are released before the lock is taken again,
        // since their destructors may do anything, spawning included.
        job = nullptr;
        lock.lock();
    }
    self.finished = true;
}

namespace {

// The process-wide pools live and end together: a task may be waiting for a
// blocking job, so both are stopped before either joins its workers.
struct ProcessPools {
    WorkerPool tasks { pool_idle_linger };
    WorkerPool blocking { pool_idle_linger };

    ~ProcessPools()
    {
        tasks.stop();
        blocking.stop();
    }
};

ProcessPools& process_pools()
{
    static ProcessPools pools;
    return pools;
}

} // namespace

void spawn_task(std::function<void()> job)
{
    process_pools().tasks.spawn(std::move(job));
}

void spawn_blocking(std::function<void()> job)
{
    process_pools().blocking.spawn(std::move(job));
}

std::stop_token this_task_stop_token()
{
    return t_task_stop;
}

bool sleep_for(std::stop_token stop, std::chrono::steady_clock::duration duration)
{
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

void FifoMutex::lock()
{
    // A token that can never ask for a stop: the wait ends only with the lock.
    (void)lock(std::stop_token());
}

bool FifoMutex::lock(std::stop_token stop)
{
    std::unique_lock lock(m_mutex);
    if (!m_locked && m_queue.empty()) {
        m_locked = true;
        return true;
    }
    const uint64_t ticket = m_next_ticket++;
    m_queue.push_back(ticket);
    const bool my_turn = m_turn.wait(lock, stop, [&] { return !m_locked && m_queue.front() == ticket; });
    if (!my_turn) {
        const auto position = std::find(m_queue.begin(), m_queue.end(), ticket);
        const bool was_first = position == m_queue.begin();
        m_queue.erase(position);
        lock.unlock();
        // The next waiter may have been held back only by this one.
        if (was_first)
            m_turn.notify_all();
        return false;
    }
    m_queue.pop_front();
    m_locked = true;
    return true;
}

bool FifoMutex::try_lock()
{
    std::lock_guard lock(m_mutex);
    if (m_locked || !m_queue.empty())
        return false;
    m_locked = true;
    return true;
}

void FifoMutex::unlock()
{
    {
        std::lock_guard lock(m_mutex);
        m_locked = false;
    }
    m_turn.notify_all();
}

size_t FifoMutex::waiting() const
{
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

} // namespace base
