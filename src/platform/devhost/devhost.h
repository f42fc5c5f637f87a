#pragma once

// The application served to any browser on 127.0.0.1, for browser tests and
// machines without a display. It prints exactly one line,
// "http://127.0.0.1:PORT/?token=TOKEN", once it listens, and serves until
// SIGINT or SIGTERM.

#include "platform/app.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace platform::devhost {

// `port` empty: the system picks a free one.
std::unique_ptr<platform::Backend> create_backend(std::optional<uint16_t> port);

} // namespace platform::devhost
