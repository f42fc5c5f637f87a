// VLESS links: the outbound objects built from accepted links, and every refusal with its message.

#include "sample_links.h"
#include "subscription/share_links.h"
#include "support/result_matchers.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using namespace sample_links;
using subscription::parse_vless;

TEST(ParseVless, BuildsTheRealityOutbound)
{
    const auto server = parse_vless("vless://" + TEST_UUID
            + "@DE1.Example.NET:443?security=reality&sni=www.example.com&pbk=PUBKEY&sid=ab12"
              "&flow=xtls-rprx-vision&type=tcp&fp=firefox&encryption=none#%D0%93%D0%B5%D1%80%D0%BC%D0%B0%D0%BD%D0%B8%"
              "D1%8F",
        4);
    ASSERT_THAT(server, HasValue());
    EXPECT_EQ(server->id, "server-5");
    EXPECT_EQ(server->name, "Германия");
    EXPECT_EQ(server->protocol, "VLESS Reality");
    // Compared as text so that the key order (sorted) is checked too.
    EXPECT_EQ(server->outbound.dump(),
        R"({"flow":"xtls-rprx-vision","server":"de1.example.net","server_port":443,"tag":"selected-app-vpn",)"
        R"("tls":{"enabled":true,"reality":{"enabled":true,"public_key":"PUBKEY","short_id":"ab12"},)"
        R"("server_name":"www.example.com","utls":{"enabled":true,"fingerprint":"firefox"}},"type":"vless",)"
        R"("uuid":"b831381d-6324-4d53-ad4f-8cda48b30811"})");
}

TEST(ParseVless, BuildsTheTlsXhttpOutbound)
{
    const auto server
        = parse_vless(vless_tls_xhttp("&alpn=h2%2Chttp%2F1.1&mode=packet-up&path=%2Fapi%2Fv1&host=cdn.example.net"
                                      "&extra=%7B%22scMaxEachPostBytes%22%3A1000000%2C%22noGRPCHeader%22%3Atrue%7D"),
            0);
    ASSERT_THAT(server, HasValue());
    EXPECT_EQ(server->protocol, "VLESS XHTTP");
    EXPECT_EQ(server->outbound.dump(),
        R"({"server":"cdn.example.net","server_port":8443,"tag":"selected-app-vpn",)"
        R"("tls":{"alpn":["h2","http/1.1"],"enabled":true,"server_name":"cdn.example.net",)"
        R"("utls":{"enabled":true,"fingerprint":"chrome"}},)"
        R"("transport":{"extra":{"noGRPCHeader":true,"scMaxEachPostBytes":1000000},"host":"cdn.example.net",)"
        R"("mode":"packet-up","path":"/api/v1","type":"xhttp"},"type":"vless",)"
        R"("uuid":"b831381d-6324-4d53-ad4f-8cda48b30811"})");
}

TEST(ParseVless, FillsDefaultsForRealityOverXhttp)
{
    const auto server = parse_vless(vless_reality("&type=xhttp&alpn=bogus", ""), 0);
    ASSERT_THAT(server, HasValue());
    EXPECT_EQ(server->protocol, "VLESS XHTTP");
    EXPECT_EQ(server->name, "Сервер 1");
    EXPECT_EQ(server->outbound.at("transport"),
        (nlohmann::json { { "type", "xhttp" }, { "path", "/" }, { "host", "" }, { "mode", "auto" },
            { "extra", nlohmann::json::object() } }));
    // ALPN belongs to plain TLS only; a Reality link never reads it.
    EXPECT_FALSE(server->outbound.at("tls").contains("alpn"));
    EXPECT_FALSE(server->outbound.contains("flow"));
}

TEST(ParseVless, AcceptsTheVariantsOfEachParameter)
{
    const std::string simple_uuid = "b831381d63244d53ad4f8cda48b30811";
    const struct {
        std::string link;
        const char* key;
        nlohmann::json value;
    } cases[] = {
        { "vless://%7B" + TEST_UUID + "%7D@h:1?security=reality&sni=s&pbk=k", "uuid", "{" + TEST_UUID + "}" },
        { "vless://" + simple_uuid + "@h:1?security=reality&sni=s&pbk=k", "uuid", simple_uuid },
        { "vless://urn%3Auuid%3A" + TEST_UUID + "@h:1?security=reality&sni=s&pbk=k", "uuid", "urn:uuid:" + TEST_UUID },
        { "vless://" + TEST_UUID + "@[2001:DB8::1]:1?security=reality&sni=s&pbk=k", "server", "[2001:db8::1]" },
        { "vless://" + TEST_UUID + "@10.0.0.1:65535?security=reality&sni=s&pbk=k", "server_port", 65535 },
        { vless_reality("&type=raw"), "type", "vless" },
        { vless_reality("&insecure=0&allowInsecure=false"), "type", "vless" },
        { vless_tls_xhttp("&alpn=h3"), "tls",
            nlohmann::json::parse(
                R"({"alpn":["h3"],"enabled":true,"server_name":"cdn.example.net","utls":{"enabled":true,"fingerprint":"chrome"}})") },
        { vless_tls_xhttp("&path=%2F" + std::string(2047, 'p')), "type", "vless" },
        { vless_tls_xhttp("&host=" + std::string(253, 'h')), "type", "vless" },
        { vless_tls_xhttp("&mode=stream-one"), "type", "vless" },
        { vless_tls_xhttp("&mode=stream-up"), "type", "vless" },
    };
    for (const auto& c : cases) {
        const auto server = parse_vless(c.link, 0);
        ASSERT_THAT(server, HasValue()) << c.link;
        EXPECT_EQ(server->outbound.at(c.key), c.value) << c.link;
    }
}

TEST(ParseVless, RefusesWithTheMessageOfTheFirstProblem)
{
    const struct {
        std::string link;
        const char* message;
    } cases[] = {
        { "vless://" + TEST_UUID + "@h:1:2?security=reality", "Некорректный VLESS-профиль" },
        { "vless:" + TEST_UUID, "Некорректный VLESS-профиль" },
        { "hy2://" + TEST_UUID + "@h:443?security=reality&sni=s&pbk=k", "Некорректный VLESS-профиль" },
        { "vless://" + TEST_UUID + "@h?security=reality&sni=s&pbk=k", "В VLESS-профиле отсутствует порт" },
        { "vless://not-a-uuid@h:1?security=reality&sni=s&pbk=k", "Некорректный UUID в VLESS-профиле" },
        { "vless://" + TEST_UUID + "0@h:1?security=reality&sni=s&pbk=k", "Некорректный UUID в VLESS-профиле" },
        { "vless://%FF@h:1?security=reality&sni=s&pbk=k", "Некорректный UUID в VLESS-профиле" },
        { "vless://h:1?security=reality&sni=s&pbk=k", "Некорректный UUID в VLESS-профиле" },
        { "vless://" + TEST_UUID + "@h:1?sni=s&pbk=k", "Поддерживаются VLESS Reality и XHTTP с TLS" },
        { "vless://" + TEST_UUID + "@h:1?security=tls&sni=s", "Поддерживаются VLESS Reality и XHTTP с TLS" },
        { "vless://" + TEST_UUID + "@h:1?security=none&type=xhttp", "Поддерживаются VLESS Reality и XHTTP с TLS" },
        { vless_reality("&encryption=aes-128-gcm"), "Неподдерживаемое шифрование VLESS" },
        { vless_reality("&insecure=1"), "Проверка TLS-сертификата обязательна" },
        { vless_reality("&insecure="), "Проверка TLS-сертификата обязательна" },
        { vless_reality("&allowInsecure=true"), "Проверка TLS-сертификата обязательна" },
        { vless_reality("&allowInsecure=FALSE"), "Проверка TLS-сертификата обязательна" },
        { vless_reality("&type=ws"), "Неподдерживаемый транспорт VLESS" },
        { vless_reality("&type=TCP"), "Неподдерживаемый транспорт VLESS" },
        { "vless://" + TEST_UUID + "@h:1?security=reality&pbk=k",
            "В Reality-профиле отсутствуют SNI или публичный ключ" },
        { "vless://" + TEST_UUID + "@h:1?security=reality&sni=s&pbk=",
            "В Reality-профиле отсутствуют SNI или публичный ключ" },
        { "vless://" + TEST_UUID + "@h:1?security=tls&type=xhttp&sni=",
            "В Reality-профиле отсутствуют SNI или публичный ключ" },
        { vless_reality("&flow=xtls-rprx-vision-udp443"), "VLESS-профиль использует неподдерживаемый flow" },
        { vless_reality("&flow=xtls-rprx-vision&type=xhttp"), "VLESS-профиль использует неподдерживаемый flow" },
        { vless_tls_xhttp("&alpn=h2%2C%20http%2F1.1"), "Неподдерживаемый ALPN" },
        { vless_tls_xhttp("&alpn=h2%2C"), "Неподдерживаемый ALPN" },
        { vless_tls_xhttp("&alpn=H2"), "Неподдерживаемый ALPN" },
        { vless_tls_xhttp("&mode=fast"), "Неподдерживаемый режим XHTTP" },
        { vless_tls_xhttp("&path="), "Некорректные параметры XHTTP" },
        { vless_tls_xhttp("&path=api"), "Некорректные параметры XHTTP" },
        { vless_tls_xhttp("&path=%2F" + std::string(2048, 'p')), "Некорректные параметры XHTTP" },
        { vless_tls_xhttp("&path=%2Fa%0Ab"), "Некорректные параметры XHTTP" },
        { vless_tls_xhttp("&host=" + std::string(254, 'h')), "Некорректные параметры XHTTP" },
        { vless_tls_xhttp("&host=a%0Db"), "Некорректные параметры XHTTP" },
        { vless_tls_xhttp("&extra=%5B%5D"), "Неподдерживаемые расширенные параметры XHTTP" },
        { vless_tls_xhttp("&extra=%7B%22xPaddingBytes%22%3A%22100-1000%22%7D"),
            "Неподдерживаемые расширенные параметры XHTTP" },
    };
    for (const auto& c : cases)
        EXPECT_THAT(parse_vless(c.link, 0), HasError(c.message)) << c.link;
}

TEST(ParseVless, RefusesEveryRepeatedParameterByName)
{
    // Equal values do not make a repeat acceptable: which of two the core would use is unclear.
    const std::pair<std::string, std::string> parameters[] = {
        { "security", "reality" },
        { "type", "tcp" },
        { "encryption", "none" },
        { "insecure", "0" },
        { "allowInsecure", "0" },
        { "sni", "www.example.com" },
        { "pbk", "PUBKEY" },
        { "flow", "" },
        { "fp", "chrome" },
        { "sid", "ab12" },
    };
    for (const auto& [key, value] : parameters) {
        const std::string link = vless_reality("&" + key + "=" + value + "&" + key + "=" + value);
        EXPECT_THAT(parse_vless(link, 0), HasError("Поле " + key + " повторяется в профиле")) << link;
    }
    for (const std::string key : { "alpn", "mode", "path", "host", "extra" }) {
        const std::string link = vless_tls_xhttp("&" + key + "=&" + key + "=");
        EXPECT_THAT(parse_vless(link, 0), HasError("Поле " + key + " повторяется в профиле")) << link;
    }
}

} // namespace
