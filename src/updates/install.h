#pragma once

// Installing the downloaded update: the VPN is taken down first, the package
// is unpacked over the installed application, and the application restarts.

#include "base/result.h"
#include "platform/app.h"
#include "updates/state.h"

namespace updates {

// Checks the held package again, waits for the operation guard, then on a
// blocking worker that holds the permit and the guard runs
// install_after_cleanup. Success means the restart is under way. On failure
// the phase is "ready" again with the message as its error, and the package
// stays for another attempt.
[[nodiscard]] base::Result<void> install_update(const platform::AppHandle& app);

// The update preparation, the install and the restart, in this order; stops
// at the first failure with its message. When the preparation took a session
// down, the restarted `version` finds a record that brings it back. The
// caller holds the guard.
[[nodiscard]] base::Result<void> install_after_cleanup(
    const platform::AppHandle& app, const Package& package, std::string_view version);

inline constexpr std::string_view INSTALL_FAILED_MESSAGE = "Не удалось установить обновление. Попробуйте ещё раз.";

} // namespace updates
