/*
 * Turns a stored outbound into the JSON outbound the Xray core reads, or into the first error met
 * on the way. xray_outbound lets through only VLESS with TLS switched on, fills the server
 * settings, picks the security block and adds the XHTTP part last. Strings the connection cannot
 * do without go through required, which ends the conversion when one is absent or empty, while the
 * port, flow, short id and ALPN are copied without a look at their type. The input is only read
 * and nothing is kept between calls.
 */
#include "transport/xray_outbound.h"

#include "base/json.h"
#include "transport/outbound_schema.h"
#include "transport/xhttp_extra.h"

#include <utility>

namespace transport {
namespace {

using nlohmann::json;

constexpr std::string_view INCOMPLETE = "Профиль подключения неполный. Обновите подписку.";
constexpr std::string_view EXTRA_UNSUPPORTED = "Неподдерживаемые расширенные параметры XHTTP";

// A missing member, the string "true" and the number 1 all count as false, so none of them can
// switch TLS or Reality on.
bool is_exactly_true(const json& outbound, schema::Member member)
{
    const json* value = schema::find(outbound, member);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

// Copied as stored, whatever its type; a missing member becomes null.
json copy_or_null(const json& outbound, schema::Member member)
{
    const json* value = schema::find(outbound, member);
    return value != nullptr ? *value : json(nullptr);
}

base::Result<json> xhttp_settings(const json& outbound)
{
    json settings = {
        { "path", copy_or_null(outbound, schema::TRANSPORT_PATH) },
        { "host", copy_or_null(outbound, schema::TRANSPORT_HOST) },
        { "mode", copy_or_null(outbound, schema::TRANSPORT_MODE) },
    };
    if (const json* extra = schema::find(outbound, schema::TRANSPORT_EXTRA)) {
        // Through its text, exactly as a link would have carried it, so that the one validator
        // decides for stored servers too.
        const auto text = base::dump_json(*extra);
        if (!text)
            return base::fail_because(base::ErrorKind::unsupported, std::string(EXTRA_UNSUPPORTED), text.error());
        // A stored {"scMaxEachPostBytes": 8192} fails here, because the lowest accepted value is
        // 8192 + 1 = 8193. With no stored extra the key is left out of the settings altogether.
        settings["extra"] = TRY(parse_xhttp_extra(*text));
    }
    return settings;
}

} // namespace

base::Result<std::string> required(const json& outbound, std::string_view pointer)
{
    const json* value = base::find_pointer(outbound, pointer);
    // The order matters: the null test guards the dereference, and get_ref throws when the value
    // is not a string.
    if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty())
        return base::fail(base::ErrorKind::damaged, std::string(INCOMPLETE));
    return value->get<std::string>();
}

base::Result<std::string> required(const json& outbound, schema::Member member)
{
    return required(outbound, member.pointer);
}

bool is_xhttp(const json& outbound)
{
    const json* type = schema::find(outbound, schema::TRANSPORT_TYPE);
    return type != nullptr && type->is_string() && *type == schema::TRANSPORT_XHTTP;
}

base::Result<json> xray_outbound(const json& outbound)
{
    const json* type = schema::find(outbound, schema::TYPE);
    if (type == nullptr || !type->is_string() || *type != schema::TYPE_VLESS
        || !is_exactly_true(outbound, schema::TLS_ENABLED))
        return base::fail(base::ErrorKind::unsupported, "Для этого подключения требуется другое ядро");

    json settings;
    settings["address"] = TRY(required(outbound, schema::SERVER));
    settings["port"] = copy_or_null(outbound, schema::SERVER_PORT);
    settings["id"] = TRY(required(outbound, schema::UUID));
    settings["encryption"] = "none";
    if (const json* flow = schema::find(outbound, schema::FLOW))
        settings["flow"] = *flow;

    // The double braces make this an object; { "network", "raw" } alone would become an array of
    // two strings. "raw" stays unless the XHTTP step below replaces it.
    json stream = { { "network", "raw" } };
    const bool xhttp = is_xhttp(outbound);
    // Reality is tested first, so XHTTP with Reality gets the Reality block. Plain TLS is left for
    // XHTTP without Reality, and a raw transport without Reality fits neither branch and is
    // refused.
    if (is_exactly_true(outbound, schema::REALITY_ENABLED)) {
        json reality;
        reality["serverName"] = TRY(required(outbound, schema::TLS_SERVER_NAME));
        reality["fingerprint"] = TRY(required(outbound, schema::UTLS_FINGERPRINT));
        reality["password"] = TRY(required(outbound, schema::REALITY_PUBLIC_KEY));
        // Unlike the three strings above, the short id may be missing: it then becomes an empty
        // string, not an error and not null.
        const json* short_id = schema::find(outbound, schema::REALITY_SHORT_ID);
        reality["shortId"] = short_id != nullptr ? *short_id : json("");
        stream["security"] = "reality";
        stream["realitySettings"] = std::move(reality);
    } else if (xhttp) {
        json tls;
        tls["serverName"] = TRY(required(outbound, schema::TLS_SERVER_NAME));
        tls["fingerprint"] = TRY(required(outbound, schema::UTLS_FINGERPRINT));
        // Fixed here and not read from the stored outbound, so a stored value cannot relax the
        // certificate check.
        tls["allowInsecure"] = false;
        if (const json* alpn = schema::find(outbound, schema::TLS_ALPN))
            tls["alpn"] = *alpn;
        stream["security"] = "tls";
        stream["tlsSettings"] = std::move(tls);
    } else {
        return base::fail(base::ErrorKind::unsupported, "Этот профиль VLESS требует Reality");
    }

    if (xhttp) {
        // The flow was already copied into the settings above, so a non-empty one has to stop the
        // conversion here; an absent or empty flow passes.
        const json* flow = schema::find(outbound, schema::FLOW);
        if (flow != nullptr && flow->is_string() && !flow->get_ref<const std::string&>().empty())
            return base::fail(base::ErrorKind::unsupported, "XHTTP не поддерживает указанный flow");
        stream["network"] = "xhttp";
        stream["xhttpSettings"] = TRY(xhttp_settings(outbound));
    }

    return json {
        { "tag", schema::TAG },
        { "protocol", "vless" },
        { "targetStrategy", "UseIPv4" },
        { "settings", std::move(settings) },
        { "streamSettings", std::move(stream) },
    };
}

} // namespace transport
