// Hysteria2 links: the outbound object, the authentication text, and every refusal.

#include "sample_links.h"
#include "subscription/share_links.h"
#include "support/result_matchers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace sample_links;
using subscription::parse_hysteria2;

// The second argument is a zero-based position, so 2 gives the id server-3. The name comes from
// the link's fragment, and comparing the dumped text also pins the sorted key order.
TEST(ParseHysteria2, BuildsTheOutbound)
{
    const auto server = parse_hysteria2(hysteria2("&obfs=salamander&obfs-password=mask"), 2);
    ASSERT_THAT(server, HasValue());
    EXPECT_EQ(server->id, "server-3");
    EXPECT_EQ(server->name, "Hy");
    EXPECT_EQ(server->protocol, "Hysteria2");
    EXPECT_EQ(server->outbound.dump(),
        R"({"obfs":{"password":"mask","type":"salamander"},"password":"secret","server":"hy.example.net",)"
        R"("server_port":8443,"tag":"selected-app-vpn","tls":{"enabled":true,"server_name":"hy.example.net"},)"
        R"("type":"hysteria2"})");
}

// A link without a port gets 443, and one without sni uses its lowercased host as the TLS server
// name. The text before the host becomes the password as a whole, colon included, after
// percent-decoding: p%40ss%3Aw%20rd turns into p@ss:w rd. The row with 4096 characters sits
// exactly at the length limit, since 4097 are refused below.
TEST(ParseHysteria2, FillsDefaultsAndDecodesTheAuthentication)
{
    // Each row checks one key of the outbound. Rows that look at type only show that the link is
    // accepted, for example with an empty insecure, mport or pinSHA256.
    const struct {
        std::string link;
        const char* key;
        nlohmann::json value;
    } cases[] = {
        { "hy2://pw@Hy.Example.NET", "server_port", 443 },
        { "hy2://pw@Hy.Example.NET", "tls", { { "enabled", true }, { "server_name", "hy.example.net" } } },
        { "hysteria2://pw@h:443?sni=other.example", "tls",
            { { "enabled", true }, { "server_name", "other.example" } } },
        { "hy2://user:pass@h", "password", "user:pass" },
        { "hy2://p%40ss%3Aw%20rd@h", "password", "p@ss:w rd" },
        { "hy2://%D0%BF%D0%B0%D1%80%D0%BE%D0%BB%D1%8C@h", "password", "пароль" },
        { "hy2://" + std::string(4096, 'p') + "@h", "password", std::string(4096, 'p') },
        { "hy2://pw@h?insecure=", "type", "hysteria2" },
        { "hy2://pw@h?insecure=0&allowInsecure=false", "type", "hysteria2" },
        { "hy2://pw@h?mport=&pinSHA256=&obfs=", "type", "hysteria2" },
        { "hy2://pw@[::1]:8443", "server", "[::1]" },
    };
    for (const auto& c : cases) {
        const auto server = parse_hysteria2(c.link, 0);
        // ASSERT stops here because the next lines dereference the result.
        ASSERT_THAT(server, HasValue()) << c.link;
        EXPECT_EQ(server->outbound.at(c.key), c.value) << c.link;
        // One row passes an empty obfs, which has to count as absent and not add an empty object.
        EXPECT_FALSE(server->outbound.contains("obfs")) << c.link;
    }
}

TEST(ParseHysteria2, RefusesWithTheMessageOfTheFirstProblem)
{
    const struct {
        std::string link;
        const char* message;
    } cases[] = {
        { "hy2://pw@[::1", "Некорректный профиль Hysteria2" },
        { "hy2://pw@h:70000", "Некорректный профиль Hysteria2" },
        { "vless://pw@h:443", "Некорректный протокол" },
        { "hy2:pw", "В профиле отсутствует сервер" },
        { "hy2:///path", "В профиле отсутствует сервер" },
        { "hy2://%FF@h", "Некорректный пароль Hysteria2" },
        { "hy2://h:443", "В профиле отсутствует корректный пароль" },
        { "hy2://a%00b@h", "В профиле отсутствует корректный пароль" },
        { "hy2://a%0Ab@h", "В профиле отсутствует корректный пароль" },
        { "hy2://a%0Db@h", "В профиле отсутствует корректный пароль" },
        { "hy2://" + std::string(4097, 'p') + "@h", "В профиле отсутствует корректный пароль" },
        { "hy2://pw@h?insecure=1", "Профили без проверки TLS не поддерживаются" },
        { "hy2://pw@h?allowInsecure=true", "Профили без проверки TLS не поддерживаются" },
        { "hy2://pw@h?mport=20000-30000", "Неподдерживаемые параметры Hysteria2" },
        { "hy2://pw@h?pinSHA256=AB%3ACD", "Неподдерживаемые параметры Hysteria2" },
        { "hy2://pw@h?obfs=salamander", "Неподдерживаемая маскировка Hysteria2" },
        { "hy2://pw@h?obfs=salamander&obfs-password=", "Неподдерживаемая маскировка Hysteria2" },
        { "hy2://pw@h?obfs=other&obfs-password=x", "Неподдерживаемая маскировка Hysteria2" },
        { "hy2://pw@h?sni=a&sni=a", "Поле sni повторяется в профиле" },
        { "hy2://pw@h?insecure=0&insecure=0", "Поле insecure повторяется в профиле" },
        { "hy2://pw@h?obfs=salamander&obfs-password=x&obfs-password=x", "Поле obfs-password повторяется в профиле" },
    };
    // EXPECT lets the remaining rows run after a mismatch, and the link in the message tells which
    // row failed.
    for (const auto& c : cases)
        EXPECT_THAT(parse_hysteria2(c.link, 0), HasError(c.message)) << c.link;
}

} // namespace
