#pragma once

// Whether the tunnel is up, asked of the controller script without
// privileges.

#include "base/result.h"
#include "controller/vpn_status.h"
#include "platform/app.h"

namespace controller {

// Runs `script status DIR`: exit 0 is connected, 3 not connected, both
// turned into the status the page sees (with the health remark, if any, and
// while connected the start of the tunnel core when its pid file tells it).
// Any other ending fails with the script's standard error, trimmed, which may
// be empty. Writes nothing, so it may run beside a command in flight.
[[nodiscard]] base::Result<VpnStatus> status(platform::AppHandle app);

} // namespace controller
