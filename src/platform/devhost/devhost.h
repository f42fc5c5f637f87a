#pragma once

// The application served to any browser on 127.0.0.1, for browser tests and
// machines without a display. It prints exactly one line,
// "http://127.0.0.1:PORT/?token=TOKEN", once it listens, and serves until
// SIGINT or SIGTERM. A restart after an update keeps the port and the token. It lives in a module of its own
// (platform/backend_modules.h).

#include "base/result.h"
#include "platform/app.h"
#include "platform/devhost_start.h"

#include <memory>

namespace platform {

// The dev host backend from its module.
[[nodiscard]] base::Result<std::unique_ptr<Backend>> create_devhost_backend(const DevHostStart& start);

} // namespace platform
