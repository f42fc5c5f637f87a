#pragma once

// The application served to any browser on 127.0.0.1, for browser tests and
// machines without a display. It prints exactly one line,
// "http://127.0.0.1:PORT/?token=TOKEN", once it listens, and serves until
// SIGINT or SIGTERM. A restart after an update keeps the port and the token. It lives in a module of its own
// (platform/backend_modules.h).

#include "base/result.h"
#include "platform/app.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace platform {

// The option that tells a dev host started by a restart that the dev host it
// replaces handed over its listening socket (descriptor 3) and its session
// token (descriptor 4, read to its end), so that open pages stay connected.
inline constexpr const char* DEVHOST_HANDOVER_OPTION = "--dev-host-handover";

struct DevHostStart {
    std::optional<std::uint16_t> port; // empty: the system picks a free one
    bool handed_over = false; // DEVHOST_HANDOVER_OPTION was given
};

// The dev host backend from its module.
[[nodiscard]] base::Result<std::unique_ptr<Backend>> create_devhost_backend(const DevHostStart& start);

} // namespace platform
