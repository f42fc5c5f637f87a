/*
 * Builds the JSON that a probe core runs: one HTTP proxy inbound on loopback and one outbound, the
 * server under test. config chooses the builder by the outbound's type and passes it the port and
 * password that the probe's client will use. The two cores name the same settings differently, so
 * a change to the proxy side has to be made in both builders.
 */
#include "node_checks/probe_config.h"

#include "transport/outbound_schema.h"
#include "transport/xray_outbound.h"

namespace node_checks {

namespace {

using nlohmann::json;

namespace schema = transport::schema;

base::Result<json> xray_document(const json& outbound, std::uint16_t port, std::string_view password)
{
    json converted = TRY(transport::xray_outbound(outbound));
    // A braced list of pairs that start with a string becomes a JSON object; json::array is
    // spelled out where the core expects a list.
    json account = { { "user", PROBE_USER }, { "pass", password } };
    json inbound = {
        { "listen", "127.0.0.1" },
        { "port", port },
        { "protocol", "http" },
        { "settings", { { "accounts", json::array({ std::move(account) }) } } },
    };
    // Without routing rules Xray sends traffic to its first outbound, here the only one.
    return json {
        { "log", { { "loglevel", "none" } } },
        { "inbounds", json::array({ std::move(inbound) }) },
        { "outbounds", json::array({ std::move(converted) }) },
    };
}

json sing_box_document(const json& outbound, std::uint16_t port, std::string_view password)
{
    json user = { { "username", PROBE_USER }, { "password", password } };
    json inbound = {
        { "type", "http" },
        { "listen", "127.0.0.1" },
        { "listen_port", port },
        { "users", json::array({ std::move(user) }) },
        { "set_system_proxy", false },
    };
    // "final" picks the outbound by tag, so the stored outbound, inserted unchanged, must carry
    // schema::TAG. "default_domain_resolver" likewise names the DNS server tagged "local" in this
    // document.
    return json {
        { "log", { { "disabled", true } } },
        { "dns", { { "servers", json::array({ { { "type", "local" }, { "tag", "local" } } }) } } },
        { "inbounds", json::array({ std::move(inbound) }) },
        { "outbounds", json::array({ outbound }) },
        { "route", { { "final", schema::TAG }, { "default_domain_resolver", "local" } } },
    };
}

} // namespace

std::string_view core_kind_name(CoreKind kind)
{
    switch (kind) {
    case CoreKind::Xray:
        return "xray";
    case CoreKind::SingBox:
        return "sing-box";
    }
    return "";
}

base::Result<ProbeConfig> config(const json& outbound, std::uint16_t port, std::string_view password)
{
    // Null when there is no type; both tests below then fail and the profile is refused like one
    // of an unknown type.
    const json* type = schema::find(outbound, schema::TYPE);
    if (type && *type == schema::TYPE_VLESS) {
        json document = TRY(xray_document(outbound, port, password));
        return ProbeConfig { CoreKind::Xray, std::move(document) };
    }
    if (type && *type == schema::TYPE_HYSTERIA2)
        return ProbeConfig { CoreKind::SingBox, sing_box_document(outbound, port, password) };
    return base::fail(base::ErrorKind::unsupported, "Профиль не поддерживает проверку");
}

} // namespace node_checks
