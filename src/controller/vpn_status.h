#pragma once

// The connection status the page receives from start_vpn, stop_vpn and
// vpn_status.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace controller {

struct VpnStatus {
    // The controller reports the tunnel up.
    bool connected = false;
    // The health remark when there is one, else the plain connection word.
    std::string message;
    // When the running tunnel core was started, in milliseconds since the
    // Unix epoch; only while connected, and only when the controller's files
    // tell it. The page's connection timer counts from it, so the count
    // survives a reload of the page and a restart of the application.
    std::optional<std::int64_t> connected_since_ms = std::nullopt;

    bool operator==(const VpnStatus&) const = default;

    // The page reads these members, in this order; "connected_since" is left
    // out when the start is not known.
    nlohmann::ordered_json to_json() const
    {
        nlohmann::ordered_json json = nlohmann::ordered_json::object();
        json["connected"] = connected;
        json["message"] = message;
        if (connected_since_ms)
            json["connected_since"] = *connected_since_ms;
        return json;
    }
};

} // namespace controller
