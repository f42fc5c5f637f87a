#pragma once

// Stored servers are sing-box outbounds; the Xray core, which runs VLESS servers for the whole-system
// tunnel, the local bridge and the node checks, speaks its own language. This converts one into the
// other, checking again everything it copies: the stored file may come from an older client.

#include "base/result.h"
#include "transport/outbound_schema.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace transport {

// The string at `pointer` (a JSON Pointer such as schema::TLS_SERVER_NAME.pointer) when it is a
// non-empty string; otherwise "Профиль подключения неполный. Обновите подписку.".
[[nodiscard]] base::Result<std::string> required(const nlohmann::json& outbound, std::string_view pointer);
[[nodiscard]] base::Result<std::string> required(const nlohmann::json& outbound, schema::Member member);

// True exactly when the transport type is the string "xhttp".
[[nodiscard]] bool is_xhttp(const nlohmann::json& outbound);

// The Xray outbound (tag schema::TAG) of a stored VLESS outbound with TLS: Reality over raw
// TCP or XHTTP, or plain TLS over XHTTP. The XHTTP "extra" goes through the link validator again.
// Anything else gives one of "Для этого подключения требуется другое ядро", "Профиль подключения
// неполный. Обновите подписку.", "Этот профиль VLESS требует Reality", "XHTTP не поддерживает
// указанный flow", "Неподдерживаемые расширенные параметры XHTTP".
[[nodiscard]] base::Result<nlohmann::json> xray_outbound(const nlohmann::json& outbound);

} // namespace transport
