#pragma once

// The one lock that orders every operation changing the connection or the
// stored subscription: starts, stops, server selection, subscription imports
// and refreshes, node-check runs and update installs. Waiters are served in
// arrival order; there is no "busy" answer, a second operation queues.

#include "base/result.h"
#include "base/tasks.h"
#include "platform/app.h"

namespace controller {

// The process-wide guard, created on first use.
base::FifoMutex& OPERATION();

// Waits as long as needed for the guard; it is released when the returned
// lock is dropped. Blocks the calling thread: call it from a task.
[[nodiscard]] base::FifoLock operation_guard();

// Success when the controller reports the VPN off. Changes of the
// subscription and node checks call this while holding the guard.
[[nodiscard]] base::Result<void> require_disconnected(platform::AppHandle app);

} // namespace controller
