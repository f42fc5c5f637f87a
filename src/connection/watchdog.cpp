#include "connection/watchdog.h"

#include "base/result.h"
#include "base/tasks.h"
#include "base/thread_name.h"
#include "base/wait_for_job.h"
#include "connection/health_tick.h"
#include "connection/journal.h"

#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace connection {

namespace {

// One tick on the task runtime; this thread waits for it. A tick that ends
// without a result (the runtime shutting down) counts as failed.
bool tick_succeeded(const platform::AppHandle& app)
{
    return base::run_and_wait(base::spawn_task, [app] { return health_tick(app).has_value(); }).value_or(false);
}

} // namespace

void run_health_watchdog(const platform::AppHandle& app, std::chrono::milliseconds interval, std::stop_token stop)
{
    while (base::sleep_for(stop, interval)) {
        if (!tick_succeeded(app))
            write_health_event(app, "watchdog-error");
    }
}

void start_health_watchdog(platform::AppHandle app)
{
    static std::once_flag started;
    std::call_once(started, [&] {
        try {
            std::thread([app] {
                base::set_thread_name(WATCHDOG_THREAD_NAME);
                run_health_watchdog(app, WATCHDOG_INTERVAL, std::stop_token());
            }).detach();
        } catch (const std::system_error&) {
            // No watchdog then; the connection itself is unaffected.
        }
    });
}

} // namespace connection
