#include "base/orphan_reaper.h"

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>

namespace base {

namespace {

class OrphanReaper {
public:
    ~OrphanReaper()
    {
        std::jthread thread;
        {
            std::lock_guard lock(m_mutex);
            thread = std::move(m_thread);
        }
        // Children still running at exit are left to the system.
    }

    void adopt(Child child)
    {
        std::lock_guard lock(m_mutex);
        m_children.push_back(std::move(child));
        if (!m_running) {
            // A thread that ended because it had nothing left is joined
            // before the next one starts.
            if (m_thread.joinable())
                m_thread.join();
            m_running = true;
            m_thread = std::jthread([this](std::stop_token stop) { watch(stop); });
        }
    }

private:
    static constexpr std::chrono::milliseconds interval { 100 };

    void watch(std::stop_token stop)
    {
        std::unique_lock lock(m_mutex);
        while (!stop.stop_requested()) {
            std::erase_if(m_children, [](Child& child) {
                auto status = child.try_wait();
                return !status || status->has_value();
            });
            if (m_children.empty())
                break;
            m_wake.wait_for(lock, stop, interval, [] { return false; });
        }
        m_running = false;
    }

    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::list<Child> m_children; // guarded by m_mutex
    bool m_running = false; // guarded by m_mutex: the thread is watching
    std::jthread m_thread; // guarded by m_mutex
};

OrphanReaper& orphan_reaper()
{
    static OrphanReaper reaper;
    return reaper;
}

} // namespace

void reap_when_ended(Child child)
{
    orphan_reaper().adopt(std::move(child));
}

} // namespace base
