/*
 * Builds, as in-memory JSON, the configuration for whichever core a session runs. uses_xray_system
 * picks the branch: xray_system_config converts the server's outbound and wraps it in a complete
 * document, while split_config takes the common document from base_config and edits it in place.
 * Those edits depend on their order, because rules are matched from the top and later steps put
 * rules in front of earlier ones. Rules and DNS refer to the proxy by schema::TAG, which
 * base_config does not set, so the outbound passed in must already carry it.
 */
#include "connection/tunnel_config.h"

#include "base/json.h"
#include "transport/bridge.h"
#include "transport/outbound_schema.h"
#include "transport/xray_outbound.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <utility>

namespace connection {
namespace {

using nlohmann::json;
namespace schema = transport::schema;

// base_config declares the server under this tag and makes it the final resolver, and
// set_secure_dns_detour finds it again by the same tag.
constexpr const char* SECURE_DNS_TAG = "secure-vpn-dns";

json sing_box_tun_addresses()
{
    return json::array({ "172.19.0.1/30", "fdfe:dcba:9876::1/126" });
}

// Refers by tag to the "local" server that base_config declares, so the two names must change
// together.
json bootstrap_resolver()
{
    return { { "server", "bootstrap" }, { "strategy", "ipv4_only" } };
}

// The matcher becomes the member's name: "process_path", ["/x"] and "direct" give {"process_path":
// ["/x"], "action": "route", "outbound": "direct"}.
json route_rule(const char* matcher, json values, std::string_view outbound)
{
    return { { matcher, std::move(values) }, { "action", "route" }, { "outbound", outbound } };
}

// The rule-list step: only "sniff" survives of what was there, DNS is answered by the core, and the
// chosen targets go through the tunnel (the caller turns them round in the other modes).
base::Result<void> apply_selected_targets(json& document, const targets::TargetPatterns& targets)
{
    json* rules = base::find_pointer(document, "/route/rules");
    if (rules == nullptr || !rules->is_array())
        return base::fail(base::ErrorKind::internal, "В конфигурации отсутствуют route.rules");
    json kept = json::array();
    for (auto& rule : *rules) {
        const json* action = base::find_pointer(std::as_const(rule), "/action");
        if (action != nullptr && action->is_string() && *action == "sniff")
            kept.push_back(std::move(rule));
    }
    // sing-box works through the rules in order, so this one stands after "sniff", which detects
    // the protocol it matches on, and before the process rule, which would otherwise route a
    // chosen program's DNS packets instead of letting the core answer them.
    kept.push_back({ { "protocol", "dns" }, { "action", "hijack-dns" } });

    // The set drops a pattern that arrives both ways and sorts the rest, so the same targets give
    // the same rule whatever order they were chosen in.
    std::set<std::string> patterns(targets.process_patterns.begin(), targets.process_patterns.end());
    // An application is matched by everything inside its bundle, helpers included:
    // "/Applications/Foo.app" covers "/Applications/Foo.app/Contents/MacOS/Foo". The path is
    // escaped first because it may hold characters with a meaning in a regex, such as the dot.
    for (const auto& path : targets.application_paths)
        patterns.insert(fmt::format("^{}/Contents/.*$", targets::regex_escape(path)));
    // Without patterns no process rule is added, and all traffic but DNS falls through to the
    // route's final outbound.
    if (!patterns.empty())
        kept.push_back(route_rule("process_path_regex", json(patterns), schema::TAG));
    *rules = std::move(kept);
    return {};
}

} // namespace

bool uses_xray_system(targets::RoutingMode mode, const json& server_outbound)
{
    // A missing or non-string type counts as "not VLESS", so a malformed outbound gives false here
    // and not an error.
    const json* type = schema::find(server_outbound, schema::TYPE);
    return mode == targets::RoutingMode::System && type != nullptr && type->is_string() && *type == schema::TYPE_VLESS;
}

base::Result<json> xray_system_config(const json& server_outbound)
{
    json outbound = TRY(transport::xray_outbound(server_outbound));
    const json* server = schema::find(server_outbound, schema::SERVER);
    if (server == nullptr || !server->is_string() || server->get_ref<const std::string&>().empty())
        return base::fail(base::ErrorKind::damaged, fmt::format("В профиле отсутствует {}", "адрес сервера"));

    json dns_servers = json::array();
    // For a host name such as "vpn.example.com" the first resolver is the system's own
    // ("localhost"). "full:" limits it to exactly that name, not its subdomains, and skipFallback
    // keeps other names from being tried there. An IP address needs no lookup, so the list then
    // holds just the two public resolvers.
    const auto& host = server->get_ref<const std::string&>();
    // The server's own name must not be looked up through the tunnel it is about to carry.
    if (!transport::is_ip_literal(host))
        dns_servers.push_back({ { "address", "localhost" }, { "domains", json::array({ "full:" + host }) },
            { "skipFallback", true }, { "queryStrategy", "UseIPv4" } });
    dns_servers.push_back({ { "address", "tcp://1.1.1.1:53" }, { "queryStrategy", "UseIPv4" } });
    dns_servers.push_back({ { "address", "tcp://8.8.8.8:53" }, { "queryStrategy", "UseIPv4" } });

    // The first matching routing rule wins. Port 53 from the TUN goes to "dns-out", which passes
    // the query to the built-in resolver; that resolver's own queries carry the tag "dns-query"
    // and leave through the proxy; whatever else enters the TUN follows. With the last rule first,
    // programs' DNS packets would skip the resolver. The proxy must stay the first outbound, since
    // Xray uses that one when no rule matches. "utun20" must equal controller::XRAY_TUN_INTERFACE.
    return json {
        { "log", { { "loglevel", "none" } } },
        { "dns",
            { { "servers", std::move(dns_servers) }, { "queryStrategy", "UseIPv4" }, { "disableCache", false },
                { "tag", "dns-query" } } },
        { "inbounds",
            json::array({ {
                { "tag", "tun-in" },
                { "protocol", "tun" },
                { "settings",
                    { { "name", "utun20" }, { "mtu", 1500 }, { "gateway", json::array({ "172.20.0.1/30" }) },
                        { "autoSystemRoutingTable", json::array({ "0.0.0.0/0", "::/0" }) },
                        { "autoOutboundsInterface", "auto" } } },
                { "sniffing",
                    { { "enabled", true }, { "destOverride", json::array({ "http", "tls", "quic" }) },
                        { "routeOnly", true } } },
            } }) },
        { "outbounds",
            json::array({
                std::move(outbound),
                { { "tag", "dns-out" }, { "protocol", "dns" }, { "settings", json::object() } },
                { { "tag", "direct" }, { "protocol", "freedom" }, { "settings", json::object() } },
            }) },
        { "routing",
            {
                { "domainStrategy", "IPIfNonMatch" },
                { "rules",
                    json::array({
                        { { "type", "field" }, { "inboundTag", json::array({ "tun-in" }) }, { "port", 53 },
                            { "network", "tcp,udp" }, { "outboundTag", "dns-out" } },
                        { { "type", "field" }, { "inboundTag", json::array({ "dns-query" }) },
                            { "outboundTag", schema::TAG } },
                        { { "type", "field" }, { "inboundTag", json::array({ "tun-in" }) },
                            { "outboundTag", schema::TAG } },
                    }) },
            } },
    };
}

// Until it is edited, the document only sniffs and sends everything direct; split_config adds the
// rules and the final outbound that use the proxy.
json base_config(json proxy_outbound, std::string_view doh_server_name)
{
    // The server's name is resolved by the bootstrap server because the secure one is reached
    // through the proxy, which cannot connect before that name is known.
    proxy_outbound["domain_resolver"] = bootstrap_resolver();
    // The secure server is given by IP address, so it needs no lookup of its own, and server_name
    // supplies the name for the TLS handshake. "utun9" must equal
    // controller::SING_BOX_TUN_INTERFACE.
    return json {
        { "log", { { "disabled", true } } },
        { "dns",
            {
                { "servers",
                    json::array({
                        { { "type", "local" }, { "tag", "bootstrap" } },
                        { { "type", "https" }, { "tag", SECURE_DNS_TAG }, { "server", "1.1.1.1" },
                            { "server_port", 443 }, { "path", "/dns-query" },
                            { "tls", { { "enabled", true }, { "server_name", doh_server_name } } },
                            { "detour", schema::TAG } },
                    }) },
                { "final", SECURE_DNS_TAG },
                { "strategy", "ipv4_only" },
                { "reverse_mapping", true },
            } },
        { "inbounds",
            json::array({ {
                { "type", "tun" },
                { "tag", "tun-in" },
                { "interface_name", "utun9" },
                { "address", sing_box_tun_addresses() },
                { "auto_route", true },
                { "strict_route", true },
                { "stack", "system" },
            } }) },
        { "outbounds", json::array({ std::move(proxy_outbound), { { "type", "direct" }, { "tag", "direct" } } }) },
        { "route",
            {
                { "auto_detect_interface", true },
                { "default_domain_resolver", bootstrap_resolver() },
                { "rules", json::array({ { { "action", "sniff" } } }) },
                { "final", "direct" },
            } },
    };
}

base::Result<void> set_secure_dns_detour(json& document, std::optional<std::string_view> detour)
{
    json* servers = base::find_pointer(document, "/dns/servers");
    if (servers == nullptr || !servers->is_array())
        return base::fail(base::ErrorKind::internal, "В конфигурации отсутствуют DNS-серверы");
    const auto secure = std::ranges::find_if(*servers, [](const json& server) {
        const json* tag = base::find_pointer(server, "/tag");
        return tag != nullptr && tag->is_string() && *tag == SECURE_DNS_TAG;
    });
    if (secure == servers->end())
        return base::fail(base::ErrorKind::internal, "Не найден защищённый DNS");
    if (!secure->is_object())
        return base::fail(base::ErrorKind::internal, "Некорректная конфигурация защищённого DNS");
    // Setting overwrites an earlier detour and erasing an absent one does nothing, so calls can be
    // repeated in any order and the last one decides.
    if (detour)
        (*secure)["detour"] = *detour;
    else
        secure->erase("detour");
    return {};
}

base::Result<json> split_config(json proxy_outbound, targets::RoutingMode mode, const targets::TargetPatterns& targets,
    const std::optional<std::string>& bridge_path, std::string_view doh_server_name)
{
    json document = base_config(std::move(proxy_outbound), doh_server_name);

    json* tun = base::find_pointer(document, "/inbounds/0");
    if (tun == nullptr || !tun->is_object())
        return base::fail(base::ErrorKind::internal, "В конфигурации отсутствует TUN-вход");
    (*tun)["mtu"] = 1500;
    (*tun)["address"] = sing_box_tun_addresses();

    json* dns = base::find_pointer(document, "/dns");
    if (dns == nullptr || !dns->is_object())
        return base::fail(base::ErrorKind::internal, "В конфигурации отсутствует DNS");
    (*dns)["reverse_mapping"] = false;
    (*dns)["strategy"] = "ipv4_only";

    // Without a detour the secure resolver's queries follow the route's final outbound.
    TRY(set_secure_dns_detour(document, std::nullopt));
    // Leaves "sniff", "hijack-dns" and at most one process rule, which points into the tunnel;
    // together with the final "direct" this is the finished routing for Selected.
    TRY(apply_selected_targets(document, targets));
    document["route"]["final"] = "direct";

    // The other modes swap the two sides. If Foo is chosen, Selected sends Foo through the tunnel
    // and the rest direct; here Foo goes direct and the rest, secure DNS included, through the
    // tunnel.
    if (mode != targets::RoutingMode::Selected) {
        TRY(set_secure_dns_detour(document, schema::TAG));
        document["route"]["final"] = schema::TAG;
        json& rules = document["route"]["rules"];
        // Has to finish before the client's own rule is inserted below: that rule uses
        // process_path_regex too and would be turned to "direct" as well. Standing in front, the
        // client's rule wins even if a chosen pattern also matches the client.
        for (auto& rule : rules) {
            if (rule.is_object() && rule.contains("process_path_regex"))
                rule["outbound"] = "direct";
        }
        // The client's own connections (health probes, downloads) always take the tunnel.
        rules.insert(rules.begin(),
            route_rule("process_path_regex", json::array({ targets.own_executable_pattern }), schema::TAG));
    }

    // Done last so that this rule ends up on top. Outside Selected the order is then bridge,
    // client, "sniff", "hijack-dns", chosen targets. It compares the exact path and not a regex,
    // so the path needs no escaping.
    if (bridge_path) {
        json* rules = base::find_pointer(document, "/route/rules");
        if (rules == nullptr || !rules->is_array())
            return base::fail(base::ErrorKind::internal, "В конфигурации отсутствуют правила маршрутизации");
        // The bridge's own connection to the server must never loop back into the tunnel.
        rules->insert(rules->begin(), route_rule("process_path", json::array({ *bridge_path }), "direct"));
    }
    return document;
}

} // namespace connection
