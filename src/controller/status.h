#pragma once

// The vpn_status command: the page polls it every few seconds.

#include "base/result.h"
#include "controller/vpn_status.h"
#include "platform/app.h"

#include <memory>
#include <semaphore>

namespace controller {

namespace status_poll {

// Single flight: one permit, held by the status job for as long as the
// controller query runs, even when the caller has stopped waiting.
struct StatusPoll {
    std::counting_semaphore<1> permit { 1 };
};

// The process-wide poll, created on first use and shared with its jobs.
std::shared_ptr<StatusPoll> POLL();

} // namespace status_poll

// Asks the controller for the status on the blocking pool. A second call while
// one runs is refused at once rather than queued; it never waits for the
// operation guard, so it answers while a start or stop is in progress.
[[nodiscard]] base::Result<VpnStatus> vpn_status(platform::AppHandle app);

} // namespace controller
