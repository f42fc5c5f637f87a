#pragma once

// How the dev host is started: what the executable hands the dev host module
// (platform/module_contract.h).

#include <cstdint>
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

} // namespace platform
