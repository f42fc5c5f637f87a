#pragma once

// Feeding the health state from connectivity probes: one watchdog tick, the
// confirmation right after a start, and the degraded mark when that fails.

#include "base/result.h"
#include "controller/vpn_status.h"
#include "platform/app.h"

#include <chrono>

namespace connection {

// Tries up to this many probes after a start, this far apart.
inline constexpr int STARTUP_PROBE_ATTEMPTS = 3;
inline constexpr std::chrono::seconds STARTUP_PROBE_PAUSE { 2 };

// One pass of the watchdog. While the controller reports no session it ends
// with that status and touches nothing. Otherwise it probes, journals
// "probe", records the outcome in the health state, journals what the state
// asks for ("recovered", "probe-failed", "connection-degraded") and ends with
// a fresh status. Fails with the status query's message, or when the probe
// cannot be prepared.
[[nodiscard]] base::Result<controller::VpnStatus> health_tick(const platform::AppHandle& app);

// Marks the session degraded at once, journals "startup-degraded" and
// returns a fresh status.
[[nodiscard]] base::Result<controller::VpnStatus> mark_startup_degraded(const platform::AppHandle& app);

// The confirmation right after a start: up to STARTUP_PROBE_ATTEMPTS probes,
// each journalled as "startup-probe" with "attempt=N". True as soon as one
// endpoint answers; false when none did, or at once (with nothing journalled)
// when a probe cannot be prepared.
[[nodiscard]] bool probe_connectivity_with_retries(const platform::AppHandle& app);

} // namespace connection
