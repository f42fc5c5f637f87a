// The Xray outbound of stored servers: the three accepted shapes as whole documents, and every
// refusal with its message. The stored outbounds come from share links through the real parser.

#include "support/result_matchers.h"
#include "transport/xray_outbound.h"
#include "unit/subscription/sample_links.h"
#include "unit/transport/stored_outbound.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using namespace sample_links;
using tests::stored_outbound;

// Pins down how xray_outbound turns a stored server into an Xray outbound, and what is_xhttp and
// required answer on their own. Share links go through the real parser, a table case may then
// damage the stored JSON, and the result is compared with a whole document, one member or an exact
// error. The first three tests fix the accepted shapes: Reality over TCP, Reality over XHTTP, and
// TLS over XHTTP. The tables after them mark the line between stored data that is tolerated and
// data that is refused.
TEST(XrayOutbound, RealityOverTcpCopiesTheFlow)
{
    const auto outbound = transport::xray_outbound(stored_outbound(vless_reality("&flow=xtls-rprx-vision&fp=firefox")));
    // Equality covers the whole document, so a member that should not be there fails too. Note the
    // names on the Xray side: TCP is written as network "raw", and the public key goes under
    // "password".
    EXPECT_THAT(outbound, HasValueThat(json::parse(R"({
        "tag": "selected-app-vpn", "protocol": "vless", "targetStrategy": "UseIPv4",
        "settings": {"address": "de1.example.net", "port": 443, "id": "b831381d-6324-4d53-ad4f-8cda48b30811",
                     "encryption": "none", "flow": "xtls-rprx-vision"},
        "streamSettings": {"network": "raw", "security": "reality",
                           "realitySettings": {"serverName": "www.example.com", "fingerprint": "firefox",
                                               "password": "PUBKEY", "shortId": "ab12"}}})")));
}

TEST(XrayOutbound, RealityOverXhttp)
{
    // The link gives neither flow nor fingerprint: "flow" is then absent from the settings, while
    // the fingerprint becomes "chrome". The path arrives percent-encoded, %2Fx, and must come out
    // as /x.
    const auto outbound = transport::xray_outbound(
        stored_outbound(vless_reality("&type=xhttp&mode=stream-one&path=%2Fx&host=h.example.net")));
    EXPECT_THAT(outbound, HasValueThat(json::parse(R"({
        "tag": "selected-app-vpn", "protocol": "vless", "targetStrategy": "UseIPv4",
        "settings": {"address": "de1.example.net", "port": 443, "id": "b831381d-6324-4d53-ad4f-8cda48b30811",
                     "encryption": "none"},
        "streamSettings": {"network": "xhttp", "security": "reality",
                           "realitySettings": {"serverName": "www.example.com", "fingerprint": "chrome",
                                               "password": "PUBKEY", "shortId": "ab12"},
                           "xhttpSettings": {"path": "/x", "host": "h.example.net", "mode": "stream-one",
                                             "extra": {}}}})")));
}

TEST(XrayOutbound, TlsOverXhttpKeepsAlpnAndExtraAndNeverSkipsTheCertificateCheck)
{
    // The link's alpn decodes to "h2,http/1.1" and must become an array of two strings in that
    // order. Its extra decodes to {"scMaxEachPostBytes":1000000} and must arrive as an object, not
    // as text. Path and host are not given, so "/" and an empty host are expected.
    const auto outbound = transport::xray_outbound(stored_outbound(
        vless_tls_xhttp("&alpn=h2%2Chttp%2F1.1&mode=packet-up&extra=%7B%22scMaxEachPostBytes%22%3A1000000%7D")));
    EXPECT_THAT(outbound, HasValueThat(json::parse(R"({
        "tag": "selected-app-vpn", "protocol": "vless", "targetStrategy": "UseIPv4",
        "settings": {"address": "cdn.example.net", "port": 8443, "id": "b831381d-6324-4d53-ad4f-8cda48b30811",
                     "encryption": "none"},
        "streamSettings": {"network": "xhttp", "security": "tls",
                           "tlsSettings": {"serverName": "cdn.example.net", "fingerprint": "chrome",
                                           "allowInsecure": false, "alpn": ["h2", "http/1.1"]},
                           "xhttpSettings": {"path": "/", "host": "", "mode": "packet-up",
                                             "extra": {"scMaxEachPostBytes": 1000000}}}})")));
}

// Stored files written by older clients may lack members the link parser always writes today.
TEST(XrayOutbound, ToleratesMembersThatOlderFilesLack)
{
    // Each case removes or alters one member and looks at one place in the result. The lookup uses
    // at(), which throws on an absent member, so a wanted nullptr means that the member is present
    // and null. Where a member has to be left out, as with extra and alpn, the enclosing object is
    // compared whole instead.
    const struct {
        const char* name;
        std::string link;
        std::function<void(json&)> change;
        const char* pointer;
        json wanted;
    } cases[] = {
        { "no short id", vless_reality(), [](json& o) { o["tls"]["reality"].erase("short_id"); },
            "/streamSettings/realitySettings/shortId", "" },
        { "no port", vless_reality(), [](json& o) { o.erase("server_port"); }, "/settings/port", nullptr },
        { "no xhttp mode", vless_tls_xhttp(), [](json& o) { o["transport"].erase("mode"); },
            "/streamSettings/xhttpSettings/mode", nullptr },
        { "no extra", vless_tls_xhttp(), [](json& o) { o["transport"].erase("extra"); },
            "/streamSettings/xhttpSettings", json::parse(R"({"path": "/", "host": "", "mode": "auto"})") },
        { "no alpn", vless_tls_xhttp("&alpn=h2"), [](json& o) { o["tls"].erase("alpn"); },
            "/streamSettings/tlsSettings", json::parse(R"({"serverName": "cdn.example.net", "fingerprint": "chrome",
                                                        "allowInsecure": false})") },
        { "another tag", vless_reality(), [](json& o) { o["tag"] = "other"; }, "/tag", "selected-app-vpn" },
        { "empty flow on xhttp", vless_tls_xhttp(), [](json& o) { o["flow"] = ""; }, "/settings/flow", "" },
    };
    for (const auto& c : cases) {
        // Parsed afresh for each case, so a change made by one case never reaches the next.
        json stored = stored_outbound(c.link);
        c.change(stored);
        const auto outbound = transport::xray_outbound(stored);
        // Fatal, because the next line dereferences the result.
        ASSERT_THAT(outbound, HasValue()) << c.name;
        EXPECT_EQ(outbound->at(json::json_pointer(c.pointer)), c.wanted) << c.name;
    }
}

TEST(XrayOutbound, RefusesWhatItCannotRun)
{
    const std::string other_core = "Для этого подключения требуется другое ядро";
    const std::string incomplete = "Профиль подключения неполный. Обновите подписку.";
    // The message depends on how far the profile gets. TLS that is absent or not exactly true asks
    // for another core, even when it is the text "true". TLS that is on, but with neither Reality
    // nor XHTTP, gets the message about Reality. Only past these does a missing or empty member
    // count as an incomplete profile. The extra members are built as JSON here, not as link text,
    // so the validator's rules must hold for stored objects too; "{}" in quotes is a string and is
    // refused.
    const struct {
        const char* name;
        std::string link;
        std::function<void(json&)> change;
        std::string message;
    } cases[] = {
        { "hysteria2", hysteria2(), [](json&) {}, other_core },
        { "tls off", vless_reality(), [](json& o) { o["tls"]["enabled"] = false; }, other_core },
        { "tls enabled as text", vless_reality(), [](json& o) { o["tls"]["enabled"] = "true"; }, other_core },
        { "no tls", vless_reality(), [](json& o) { o.erase("tls"); }, other_core },
        { "tls without reality or xhttp", vless_reality(), [](json& o) { o["tls"].erase("reality"); },
            "Этот профиль VLESS требует Reality" },
        { "reality switched off", vless_reality(), [](json& o) { o["tls"]["reality"]["enabled"] = false; },
            "Этот профиль VLESS требует Reality" },
        { "empty uuid", vless_reality(), [](json& o) { o["uuid"] = ""; }, incomplete },
        { "missing uuid", vless_reality(), [](json& o) { o.erase("uuid"); }, incomplete },
        { "numeric server", vless_reality(), [](json& o) { o["server"] = 1; }, incomplete },
        { "missing server name", vless_tls_xhttp(), [](json& o) { o["tls"].erase("server_name"); }, incomplete },
        { "missing fingerprint", vless_reality(), [](json& o) { o["tls"].erase("utls"); }, incomplete },
        { "empty public key", vless_reality(), [](json& o) { o["tls"]["reality"]["public_key"] = ""; }, incomplete },
        { "flow on xhttp", vless_reality("&type=xhttp"), [](json& o) { o["flow"] = "xtls-rprx-vision"; },
            "XHTTP не поддерживает указанный flow" },
        { "unknown extra key", vless_tls_xhttp(), [](json& o) { o["transport"]["extra"] = { { "xPaddingBytes", 1 } }; },
            "Неподдерживаемые расширенные параметры XHTTP" },
        { "extra not an object", vless_tls_xhttp(), [](json& o) { o["transport"]["extra"] = "{}"; },
            "Неподдерживаемые расширенные параметры XHTTP" },
        { "extra with text that is not UTF-8", vless_tls_xhttp(),
            [](json& o) { o["transport"]["extra"] = { { "uplinkHTTPMethod", "\xff" } }; },
            "Неподдерживаемые расширенные параметры XHTTP" },
    };
    for (const auto& c : cases) {
        json stored = stored_outbound(c.link);
        // The change comes after parsing because these faults are meant for the stored document; a
        // link carrying them might already be refused by the parser.
        c.change(stored);
        EXPECT_THAT(transport::xray_outbound(stored), HasError(c.message)) << c.name;
    }
}

TEST(XrayOutbound, IsXhttpOnlyForTheXhttpTransportType)
{
    // The match is exact: case counts, the type must be a string, and it must sit inside a
    // transport object. The other shapes, an array as the whole document included, must give false
    // and not throw, so callers may ask before they have checked the document.
    const struct {
        json outbound;
        bool wanted;
    } cases[] = {
        { json::parse(R"({"transport": {"type": "xhttp"}})"), true },
        { json::parse(R"({"transport": {"type": "XHTTP"}})"), false },
        { json::parse(R"({"transport": {"type": ["xhttp"]}})"), false },
        { json::parse(R"({"transport": "xhttp"})"), false },
        { json::parse(R"({"type": "xhttp"})"), false },
        { json::array(), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(transport::is_xhttp(c.outbound), c.wanted) << c.outbound.dump();
}

TEST(XrayOutbound, RequiredWantsANonEmptyString)
{
    // The pointers cover an empty string, a number, an object, a missing member, and a path that
    // goes on below the string at /a/b. The last one must come back as the ordinary error,
    // although a plain at() would throw there.
    const json outbound = json::parse(R"({"a": {"b": "x"}, "empty": "", "number": 5})");
    EXPECT_THAT(transport::required(outbound, "/a/b"), HasValueThat(std::string("x")));
    for (const char* pointer : { "/empty", "/number", "/a", "/missing", "/a/b/c" })
        EXPECT_THAT(
            transport::required(outbound, pointer), HasError("Профиль подключения неполный. Обновите подписку."))
            << pointer;
}

} // namespace
