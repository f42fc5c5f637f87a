#pragma once

// The documents a session's core runs: the Xray document that tunnels the whole machine, and the
// sing-box document whose route rules send chosen processes through the tunnel or around it. Pure
// JSON work; the session start writes and checks the result.

#include "base/result.h"
#include "targets/target_translation.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace connection {

// True when the session runs on Xray: mode "system" with a VLESS server (any transport). Every
// other session runs on sing-box, behind the local bridge when the server uses XHTTP.
[[nodiscard]] bool uses_xray_system(targets::RoutingMode mode, const nlohmann::json& server_outbound);

// The Xray document for mode "system": a TUN inbound for everything, DNS through the tunnel, and the
// server's own host name (when it is one) left to the system resolver. Fails with the messages of
// the Xray outbound conversion or "В профиле отсутствует адрес сервера".
[[nodiscard]] base::Result<nlohmann::json> xray_system_config(const nlohmann::json& server_outbound);

// The common sing-box document around `proxy_outbound`, which gets a "domain_resolver" member.
// `doh_server_name` is the TLS name of the DNS-over-HTTPS service at 1.1.1.1.
[[nodiscard]] nlohmann::json base_config(nlohmann::json proxy_outbound, std::string_view doh_server_name);

// Sets (or, without a tag, removes) the "detour" of the first DNS server tagged "secure-vpn-dns".
[[nodiscard]] base::Result<void> set_secure_dns_detour(
    nlohmann::json& document, std::optional<std::string_view> detour);

// The final sing-box document of every session that runs on sing-box. `proxy_outbound` is the
// server's outbound, or the one that leads to the local bridge; `bridge_path` is then the bridge
// executable, whose own traffic is always sent direct.
[[nodiscard]] base::Result<nlohmann::json> split_config(nlohmann::json proxy_outbound, targets::RoutingMode mode,
    const targets::TargetPatterns& targets, const std::optional<std::string>& bridge_path,
    std::string_view doh_server_name);

} // namespace connection
