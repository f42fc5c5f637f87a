#pragma once

// The local bridge for XHTTP servers in the per-application modes: sing-box carries the tunnel but
// cannot speak XHTTP, so a second Xray process connects to the server and offers sing-box a
// password-protected SOCKS5 proxy on the loopback interface.

#include "base/result.h"

#include <nlohmann/json.hpp>

#include <string>

namespace transport {

struct Bridge {
    // The sing-box outbound (tag schema::TAG) that leads to the bridge; it takes the place
    // of the server's own outbound in the sing-box document.
    nlohmann::json outbound;
    // The complete Xray configuration of the bridge process.
    nlohmann::json xray_config;
};

// An IP address literal as the system reads one: dotted-decimal IPv4, or IPv6 without brackets.
[[nodiscard]] bool is_ip_literal(const std::string& host);

// A free loopback port chosen by the system (the probing listener is closed again before this
// returns, on every path), a fresh random password, and the server's Xray outbound with its host
// name replaced by the first IPv4 address the system resolver gives. Blocks while the name is
// resolved. Keeps no state: every call gets its own port and password.
[[nodiscard]] base::Result<Bridge> prepare_bridge(const nlohmann::json& server_outbound);

} // namespace transport
