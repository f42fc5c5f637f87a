#include "controller/watchdog.h"

#include "base/result.h"
#include "base/tasks.h"
#include "controller/macos/journal.h"
#include "controller/macos/watchdog.h"

#include <future>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <system_error>
#include <thread>

namespace controller {

namespace {

// Linux keeps at most 15 bytes of a thread's name; there the name is cut.
void name_this_thread()
{
    std::string name(WATCHDOG_THREAD_NAME);
    if (pthread_setname_np(pthread_self(), name.c_str()) != 0)
        (void)pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

// One tick on the task runtime; this thread waits for it. A tick that ends
// without a result (the runtime shutting down) counts as failed.
bool tick_succeeded(const platform::AppHandle& app)
{
    auto promise = std::make_shared<std::promise<bool>>();
    std::future<bool> done = promise->get_future();
    base::spawn_task([app, promise] {
        try {
            promise->set_value(macos::health_tick(app).has_value());
        } catch (...) {
            promise->set_value(false);
        }
    });
    try {
        return done.get();
    } catch (const std::future_error&) {
        return false;
    }
}

} // namespace

void run_health_watchdog(const platform::AppHandle& app, std::chrono::milliseconds interval, std::stop_token stop)
{
    while (base::sleep_for(stop, interval)) {
        if (!tick_succeeded(app))
            macos::write_health_event(app, "watchdog-error");
    }
}

void start_health_watchdog(platform::AppHandle app)
{
    static std::once_flag started;
    std::call_once(started, [&] {
        try {
            std::thread([app] {
                name_this_thread();
                run_health_watchdog(app, WATCHDOG_INTERVAL, std::stop_token());
            }).detach();
        } catch (const std::system_error&) {
            // No watchdog then; the connection itself is unaffected.
        }
    });
}

} // namespace controller
