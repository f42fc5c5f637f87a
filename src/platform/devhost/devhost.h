#pragma once

// The application served to any browser on 127.0.0.1, for browser tests and
// machines without a display. It prints exactly one line,
// "http://127.0.0.1:PORT/?token=TOKEN", once it listens, and serves until
// SIGINT or SIGTERM. It lives in a module of its own (platform/backend_modules.h).

#include "base/result.h"
#include "platform/app.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace platform {

// The dev host backend from its module. `port` empty: the system picks a free one.
[[nodiscard]] base::Result<std::unique_ptr<Backend>> create_devhost_backend(std::optional<std::uint16_t> port);

} // namespace platform
