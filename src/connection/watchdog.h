#pragma once

// The health watchdog's thread: it probes a connected session every 20 s for
// the life of the process.

#include "platform/app.h"

#include <chrono>
#include <stop_token>
#include <string_view>

namespace connection {

inline constexpr std::chrono::seconds WATCHDOG_INTERVAL { 20 };
inline constexpr std::string_view WATCHDOG_THREAD_NAME = "tovalk-vpn-health";

// Starts the watchdog thread, once per process (later calls do nothing). It
// is never joined: it runs until the process ends. A thread that cannot be
// started is given up on, and the application runs without a watchdog.
void start_health_watchdog(platform::AppHandle app);

// The watchdog's loop: sleeps `interval`, runs one tick as a task and waits
// for it, journals "watchdog-error" when the tick failed; again until `stop`.
// The product runs it with WATCHDOG_INTERVAL and a stop that never comes.
void run_health_watchdog(const platform::AppHandle& app, std::chrono::milliseconds interval, std::stop_token stop);

} // namespace connection
