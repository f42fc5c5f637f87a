/*
 * Rebuilds a stored sing-box VLESS outbound as an Xray outbound, reading members by JSON Pointer
 * and stopping at the first one that is unacceptable. The type and TLS switch are checked first,
 * then the account settings are filled, then the security layer is chosen, and XHTTP options are
 * added last. Mandatory strings go through one helper that refuses absent or empty values, while
 * some other members are copied as stored.
 */
#include "transport/xray_outbound.h"

#include "base/json.h"
#include "transport/xhttp_extra.h"

#include <utility>

namespace transport {
namespace {

using nlohmann::json;

constexpr std::string_view k_incomplete = "Профиль подключения неполный. Обновите подписку.";
constexpr std::string_view k_extra_unsupported = "Неподдерживаемые расширенные параметры XHTTP";

// A missing member, the string "true" and the number 1 all count as not true, so only a real JSON
// boolean switches a feature on.
bool is_exactly_true(const json& outbound, std::string_view pointer)
{
    const json* value = base::find_pointer(outbound, pointer);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

// Copied as stored, whatever its type; a missing member becomes null.
json copy_or_null(const json& outbound, std::string_view pointer)
{
    const json* value = base::find_pointer(outbound, pointer);
    return value != nullptr ? *value : json(nullptr);
}

base::Result<json> xhttp_settings(const json& outbound)
{
    json settings = {
        { "path", copy_or_null(outbound, "/transport/path") },
        { "host", copy_or_null(outbound, "/transport/host") },
        { "mode", copy_or_null(outbound, "/transport/mode") },
    };
    // "extra" is left out when the stored server has none. A stored null is different: it becomes
    // the text "null", which is not an object and is refused.
    if (const json* extra = base::find_pointer(outbound, "/transport/extra")) {
        // Through its text, exactly as a link would have carried it, so that the one validator
        // decides for stored servers too.
        const auto text = base::dump_json(*extra);
        if (!text)
            return base::fail(std::string(k_extra_unsupported));
        TRY_ASSIGN(settings["extra"], parse_xhttp_extra(*text));
    }
    return settings;
}

} // namespace

// Missing, wrongly typed and empty values share one message, so callers cannot tell which member
// was at fault.
base::Result<std::string> required(const json& outbound, std::string_view pointer)
{
    const json* value = base::find_pointer(outbound, pointer);
    if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty())
        return base::fail(std::string(k_incomplete));
    return value->get<std::string>();
}

bool is_xhttp(const json& outbound)
{
    const json* type = base::find_pointer(outbound, "/transport/type");
    return type != nullptr && type->is_string() && *type == "xhttp";
}

base::Result<json> xray_outbound(const json& outbound)
{
    const json* type = base::find_pointer(outbound, "/type");
    if (type == nullptr || !type->is_string() || *type != "vless" || !is_exactly_true(outbound, "/tls/enabled"))
        return base::fail("Для этого подключения требуется другое ядро");

    json settings;
    TRY_ASSIGN(settings["address"], required(outbound, "/server"));
    settings["port"] = copy_or_null(outbound, "/server_port");
    TRY_ASSIGN(settings["id"], required(outbound, "/uuid"));
    settings["encryption"] = "none";
    if (const json* flow = base::find_pointer(outbound, "/flow"))
        settings["flow"] = *flow;

    // "raw" stands unless the XHTTP branch below replaces it.
    json stream = { { "network", "raw" } };
    const bool xhttp = is_xhttp(outbound);
    // Reality is tested before XHTTP, so a server with both gets Reality security over the XHTTP
    // network. XHTTP without Reality gets plain TLS, and raw without Reality is refused.
    if (is_exactly_true(outbound, "/tls/reality/enabled")) {
        json reality;
        TRY_ASSIGN(reality["serverName"], required(outbound, "/tls/server_name"));
        TRY_ASSIGN(reality["fingerprint"], required(outbound, "/tls/utls/fingerprint"));
        // Here "password" holds the server's Reality public key, not a user's credential.
        TRY_ASSIGN(reality["password"], required(outbound, "/tls/reality/public_key"));
        const json* short_id = base::find_pointer(outbound, "/tls/reality/short_id");
        // Unlike the three members above, the short id is optional: a missing one becomes an empty
        // string instead of an error.
        reality["shortId"] = short_id != nullptr ? *short_id : json("");
        stream["security"] = "reality";
        stream["realitySettings"] = std::move(reality);
    } else if (xhttp) {
        json tls;
        TRY_ASSIGN(tls["serverName"], required(outbound, "/tls/server_name"));
        TRY_ASSIGN(tls["fingerprint"], required(outbound, "/tls/utls/fingerprint"));
        // States outright that a certificate which fails verification is not accepted.
        tls["allowInsecure"] = false;
        if (const json* alpn = base::find_pointer(outbound, "/tls/alpn"))
            tls["alpn"] = *alpn;
        stream["security"] = "tls";
        stream["tlsSettings"] = std::move(tls);
    } else {
        return base::fail("Этот профиль VLESS требует Reality");
    }

    if (xhttp) {
        const json* flow = base::find_pointer(outbound, "/flow");
        // An empty flow string means no flow and passes. This runs after the security branch, so a
        // missing fingerprint, for example, is reported before an unsuitable flow.
        if (flow != nullptr && flow->is_string() && !flow->get_ref<const std::string&>().empty())
            return base::fail("XHTTP не поддерживает указанный flow");
        stream["network"] = "xhttp";
        TRY_ASSIGN(stream["xhttpSettings"], xhttp_settings(outbound));
    }

    return json {
        { "tag", "selected-app-vpn" },
        { "protocol", "vless" },
        { "targetStrategy", "UseIPv4" },
        { "settings", std::move(settings) },
        { "streamSettings", std::move(stream) },
    };
}

} // namespace transport
