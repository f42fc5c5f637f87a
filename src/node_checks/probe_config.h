#pragma once

// The document a probe core runs: a password-protected HTTP proxy on one
// loopback port that forwards everything through the server under test.
// Neither document has a TUN inbound or touches the system's routes.

#include "base/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace node_checks {

enum class CoreKind { Xray, SingBox };

// "xray" or "sing-box": the core's file name and the supervisor's argument.
std::string_view core_kind_name(CoreKind kind);

// The fixed user name of the probe proxy; the password is new for each probe.
inline constexpr std::string_view PROBE_USER = "tovalk";

struct ProbeConfig {
    CoreKind kind;
    nlohmann::json document;
};

// Picks the core by the stored outbound's "type": Xray for "vless" (with the
// outbound converted to Xray's form), sing-box for "hysteria2" (the outbound
// unchanged). Any other type: "Профиль не поддерживает проверку".
[[nodiscard]] base::Result<ProbeConfig> config(
    const nlohmann::json& outbound, std::uint16_t port, std::string_view password);

} // namespace node_checks
