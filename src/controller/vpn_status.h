#pragma once

// The connection status the page receives from start_vpn, stop_vpn and
// vpn_status.

#include <nlohmann/json.hpp>

#include <string>

namespace controller {

struct VpnStatus {
    // The controller reports the tunnel up.
    bool connected = false;
    // The health remark when there is one, else the plain connection word.
    std::string message;

    bool operator==(const VpnStatus&) const = default;

    // The page reads exactly these two members, in this order.
    nlohmann::ordered_json to_json() const
    {
        nlohmann::ordered_json json = nlohmann::ordered_json::object();
        json["connected"] = connected;
        json["message"] = message;
        return json;
    }
};

} // namespace controller
