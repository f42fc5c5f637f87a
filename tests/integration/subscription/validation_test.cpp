// The edges of the subscription link check, called directly: links that are
// accepted would otherwise be downloaded from hosts outside this machine.

#include "subscription/subscription_url.h"
#include "support/result_matchers.h"

#include <gtest/gtest.h>

#include <string>

namespace subscription {
namespace {

const std::string LOCAL = "Локальный адрес нельзя использовать как подписку";

TEST(SubscriptionUrl, AddressBlocksEndWhereTheyShould)
{
    struct Case {
        std::string link;
        bool local;
    };
    const Case cases[] = {
        { "https://0.0.0.0/", true },
        { "https://0.0.0.1/", false },
        { "https://9.255.255.255/", false },
        { "https://10.0.0.0/", true },
        { "https://10.255.255.255/", true },
        { "https://11.0.0.0/", false },
        { "https://126.255.255.255/", false },
        { "https://127.0.0.0/", true },
        { "https://128.0.0.0/", false },
        { "https://172.15.255.255/", false },
        { "https://172.16.0.0/", true },
        { "https://172.31.255.255/", true },
        { "https://172.32.0.0/", false },
        { "https://192.167.255.255/", false },
        { "https://192.168.0.0/", true },
        { "https://192.169.0.0/", false },
        { "https://169.253.255.255/", false },
        { "https://169.254.0.0/", true },
        { "https://169.255.0.0/", false },
        // Every IPv4 spelling the URL standard accepts is the same address.
        { "https://0x7f.1/", true },
        { "https://0x7f000001/", true },
        { "https://017700000001/", true },
        { "https://127.1/", true },
        { "https://3232235777/", true },
        { "https://0xAC.0x1F.0.1/", true },
        { "https://[::]/", true },
        { "https://[::1]/", true },
        { "https://[::2]/", false },
        { "https://[fbff:ffff::1]/", false },
        { "https://[fc00::]/", true },
        { "https://[fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff]/", true },
        { "https://[fe00::1]/", false },
        { "https://[2001:db8::1]/", false },
        // Names are not resolved, whatever they would resolve to.
        { "https://localhost/", false },
        { "https://127.0.0.1.nip.example/", false },
    };
    for (const auto& c : cases) {
        const auto url = validate_subscription_url(c.link);
        if (c.local) {
            EXPECT_THAT(url, HasError(LOCAL)) << c.link;
        } else {
            EXPECT_THAT(url, HasValue()) << c.link;
        }
    }
}

// Addresses that reach this machine or a nearby network in other clothes:
// an IPv4 address inside an IPv6 one, link-local and shared (carrier-grade
// NAT) addresses.
TEST(SubscriptionUrl, EveryFormOfALocalAddressIsLocal)
{
    struct Case {
        std::string link;
        bool local;
    };
    const Case cases[] = {
        // IPv4-mapped: ::ffff:0:0/96 carries the IPv4 address in its last 32 bits.
        { "https://[::ffff:127.0.0.1]/", true },
        { "https://[::ffff:7f00:1]/", true },
        { "https://[0:0:0:0:0:ffff:7f00:1]/", true },
        { "https://[::ffff:10.0.0.1]/", true },
        { "https://[::ffff:172.16.0.1]/", true },
        { "https://[::ffff:192.168.1.1]/", true },
        { "https://[::ffff:169.254.169.254]/", true },
        { "https://[::ffff:0.0.0.0]/", true },
        { "https://[::ffff:100.64.0.1]/", true },
        { "https://[::ffff:8.8.8.8]/", false },
        { "https://[::ffff:1:7f00:1]/", false },
        // IPv4-compatible: ::/96, the same test of the last 32 bits.
        { "https://[::127.0.0.1]/", true },
        { "https://[::10.0.0.1]/", true },
        { "https://[::192.168.0.1]/", true },
        { "https://[::8.8.8.8]/", false },
        // Link-local fe80::/10: fe80:: to febf:ffff:…
        { "https://[fe80::1]/", true },
        { "https://[fe80::1234:5678]/", true },
        { "https://[febf:ffff::1]/", true },
        { "https://[fe7f:ffff::1]/", false },
        { "https://[fec0::1]/", false },
        // Unique-local fc00::/7, once more at its edges.
        { "https://[fc00::1]/", true },
        { "https://[fdff::1]/", true },
        { "https://[fe00::]/", false },
        // Shared address space 100.64.0.0/10, in every IPv4 spelling.
        { "https://100.64.0.1/", true },
        { "https://100.64.0.0/", true },
        { "https://100.127.255.255/", true },
        { "https://100.63.255.255/", false },
        { "https://100.128.0.0/", false },
        { "https://0x64400001/", true },
        { "https://100.4194305/", true },
        // Public addresses stay public.
        { "https://[2001:db8::1]/", false },
        { "https://[2606:4700::1111]/", false },
        { "https://1.1.1.1/", false },
    };
    for (const auto& c : cases) {
        const auto url = validate_subscription_url(c.link);
        if (c.local) {
            EXPECT_THAT(url, HasError(LOCAL)) << c.link;
        } else {
            EXPECT_THAT(url, HasValue()) << c.link;
        }
    }
}

TEST(SubscriptionUrl, ReturnsTheNormalisedLinkWithItsQuery)
{
    const std::pair<std::string, std::string> cases[] = {
        { "HTTPS://Example.NET:443/a/../sub?token=AbC&x=1", "https://example.net/sub?token=AbC&x=1" },
        { "https://example.net:8443", "https://example.net:8443/" },
        { "https://пример.рф/sub", "https://xn--e1afmkfd.xn--p1ai/sub" },
        { "https://example.net/sub?", "https://example.net/sub?" },
    };
    for (const auto& [link, normalised] : cases) {
        const auto url = validate_subscription_url(link);
        ASSERT_THAT(url, HasValue()) << link;
        EXPECT_EQ(url->href(), normalised) << link;
    }
}

TEST(SubscriptionUrl, LengthIsCountedInBytes)
{
    const std::string head = "https://example.net/";
    // Cyrillic letters take two bytes each: 4096 bytes pass, 4098 bytes fail
    // although they are barely 2000 characters.
    std::string cyrillic = head;
    while (cyrillic.size() + 2 <= 4096)
        cyrillic += "я";
    ASSERT_EQ(cyrillic.size(), 4096u);
    EXPECT_THAT(validate_subscription_url(cyrillic), HasValue());
    EXPECT_THAT(validate_subscription_url(cyrillic + "яя"), HasError("Введите корректную ссылку подписки"));
}

} // namespace
} // namespace subscription
