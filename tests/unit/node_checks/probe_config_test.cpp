// The probe documents, byte for byte as the cores get them.

#include "node_checks/probe_config.h"
#include "support/result_matchers.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using node_checks::config;
using node_checks::CoreKind;

// A VLESS outbound with Reality and a flow but no transport, which the Xray document expresses as
// network "raw". Tests that need a variant change a copy.
const json REALITY_TCP = json::parse(R"({
  "type": "vless", "tag": "selected-app-vpn", "server": "vless.example.com", "server_port": 443,
  "uuid": "0f6a1d0c-5b8e-4a4e-9d0e-3f1c2b7a6e55", "flow": "xtls-rprx-vision",
  "tls": {"enabled": true, "server_name": "www.example.com",
          "utls": {"enabled": true, "fingerprint": "chrome"},
          "reality": {"enabled": true, "public_key": "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0",
                      "short_id": "0123abcd"}}
})");

const json HYSTERIA2 = json::parse(R"({
  "type": "hysteria2", "tag": "selected-app-vpn", "server": "hy2.example.com", "server_port": 8443,
  "password": "hy2-secret", "tls": {"enabled": true, "server_name": "hy2.example.com", "alpn": ["h3"]}
})");

// Pins the translation between the two vocabularies: server_port becomes port, uuid becomes id,
// and the Reality public_key becomes password. The proxy's port and password are the second and
// third arguments of config.
TEST(ProbeConfig, VlessRunsInXrayBehindAnAuthenticatedLoopbackProxy)
{
    auto made = config(REALITY_TCP, 41234, "7c1e0d52-1a7e-4b55-9a66-2d8f0e6f3b10");
    ASSERT_THAT(made, HasValue());
    EXPECT_EQ(made->kind, CoreKind::Xray);
    // Comparing the dumped text pins the key order and number formatting too, not just the values.
    EXPECT_EQ(made->document.dump(),
        R"({"inbounds":[{"listen":"127.0.0.1","port":41234,"protocol":"http","settings":{"accounts":[)"
        R"({"pass":"7c1e0d52-1a7e-4b55-9a66-2d8f0e6f3b10","user":"tovalk"}]}}],"log":{"loglevel":"none"},)"
        R"("outbounds":[{"protocol":"vless","settings":{"address":"vless.example.com","encryption":"none",)"
        R"("flow":"xtls-rprx-vision","id":"0f6a1d0c-5b8e-4a4e-9d0e-3f1c2b7a6e55","port":443},)"
        R"("streamSettings":{"network":"raw","realitySettings":{"fingerprint":"chrome",)"
        R"("password":"jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0","serverName":"www.example.com",)"
        R"("shortId":"0123abcd"},"security":"reality"},"tag":"selected-app-vpn","targetStrategy":"UseIPv4"}]})");
}

// The outbound is spliced into the expected document as it stands, so a field that config dropped,
// renamed or added would fail the comparison.
TEST(ProbeConfig, Hysteria2RunsInSingBoxWithTheOutboundUnchanged)
{
    auto made = config(HYSTERIA2, 50001, "b0d5d7a4-8c43-4f7e-8f57-1b9f8c9e2a31");
    ASSERT_THAT(made, HasValue());
    EXPECT_EQ(made->kind, CoreKind::SingBox);
    // Both sides are JSON values here, so the layout and key order of the literal do not matter.
    // The route's final entry must equal the outbound's tag, and the resolver must equal the DNS
    // server's tag.
    EXPECT_EQ(made->document,
        json::parse(R"({
          "log": {"disabled": true},
          "dns": {"servers": [{"type": "local", "tag": "local"}]},
          "inbounds": [{"type": "http", "listen": "127.0.0.1", "listen_port": 50001,
                        "users": [{"username": "tovalk", "password": "b0d5d7a4-8c43-4f7e-8f57-1b9f8c9e2a31"}],
                        "set_system_proxy": false}],
          "outbounds": [)"
            + HYSTERIA2.dump() + R"(],
          "route": {"final": "selected-app-vpn", "default_domain_resolver": "local"}
        })"));
    // This searches the whole serialised document, so HYSTERIA2 itself must not contain the
    // letters "tun" in any value.
    EXPECT_FALSE(made->document.dump().contains("tun")) << "a probe never touches the system's routes";
}

// A missing type, a type that is not a string and an outbound that is not an object must give the
// same error value as an unknown type, not a JSON exception.
TEST(ProbeConfig, RefusesWhatNoProbeCoreRuns)
{
    // REALITY_TCP already carries a flow, so adding the transport is enough to produce the refused
    // combination.
    json xhttp_with_flow = REALITY_TCP;
    xhttp_with_flow["transport"] = { { "type", "xhttp" }, { "path", "/x" } };
    json no_reality = REALITY_TCP;
    no_reality["tls"].erase("reality");
    const std::vector<std::pair<json, std::string>> cases = {
        { json { { "type", "shadowsocks" }, { "server", "a" } }, "Профиль не поддерживает проверку" },
        { json { { "server", "a" } }, "Профиль не поддерживает проверку" },
        { json::array(), "Профиль не поддерживает проверку" },
        { json { { "type", 7 } }, "Профиль не поддерживает проверку" },
        { no_reality, "Этот профиль VLESS требует Reality" },
        { xhttp_with_flow, "XHTTP не поддерживает указанный flow" },
    };
    // The port and password are arbitrary, because the refusal depends on the outbound alone.
    for (const auto& [outbound, message] : cases)
        EXPECT_THAT(config(outbound, 1, "p"), HasError(message)) << outbound.dump();
}

// Xray runs every VLESS server, even a transport sing-box could not carry.
TEST(ProbeConfig, VlessOverXhttpStillUsesXray)
{
    json xhttp = REALITY_TCP;
    // The flow has to go first: XHTTP together with a flow is refused, as the test above shows.
    xhttp.erase("flow");
    xhttp["transport"] = { { "type", "xhttp" }, { "path", "/x" }, { "host", "cdn.example.com" }, { "mode", "auto" } };
    auto made = config(xhttp, 1, "p");
    ASSERT_THAT(made, HasValue());
    EXPECT_EQ(made->kind, CoreKind::Xray);
    EXPECT_EQ(made->document.at("outbounds").at(0).at("streamSettings").at("network"), "xhttp");
}

} // namespace
