// The host parser on its own: the numeric values of IPv4 forms, IPv6 pieces and their
// serialisation, and the IDNA options that decide which domains are valid.

#include "base/url/host.h"
#include "base/url/idna.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

using base::HostKind;
using base::HostSyntax;

TEST(Host, ParsesEveryIpv4NumberForm)
{
    struct {
        const char* input;
        std::optional<std::uint32_t> value;
    } const cases[] = {
        { "192.168.0.1", 0xC0A80001 },
        { "0xC0.0250.1", 0xC0A80001 }, // hexadecimal, octal, and a last part that fills two bytes
        { "3232235521", 0xC0A80001 }, // one part fills all four bytes
        { "192.11010049", 0xC0A80001 }, // two parts: 8 + 24 bits
        { "0x7f.0.0.1.", 0x7F000001 }, // one trailing dot is allowed
        { "0", 0 },
        { "0x", 0 },
        { "4294967295", 0xFFFFFFFF },
        { "4294967296", std::nullopt },
        { "256.0.0.1", std::nullopt },
        { "1.2.3.4.5", std::nullopt },
        { "1.2.65536", std::nullopt },
        { "08", std::nullopt }, // not an octal digit
        { "1..2", std::nullopt },
        { "0x100000000", std::nullopt },
        { "99999999999999999999999", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(base::parse_ipv4(c.input), c.value);
    }
}

TEST(Host, ParsesAndSerialisesIpv6)
{
    struct {
        const char* input;
        base::Ipv6Address pieces;
        const char* serialised;
    } const cases[] = {
        { "::", { 0, 0, 0, 0, 0, 0, 0, 0 }, "::" },
        { "::1", { 0, 0, 0, 0, 0, 0, 0, 1 }, "::1" },
        { "1::", { 1, 0, 0, 0, 0, 0, 0, 0 }, "1::" },
        { "2001:DB8:0:0:1:0:0:1", { 0x2001, 0xdb8, 0, 0, 1, 0, 0, 1 }, "2001:db8::1:0:0:1" },
        { "1:0:1:0:0:0:1:0", { 1, 0, 1, 0, 0, 0, 1, 0 }, "1:0:1::1:0" }, // longest run wins
        { "1:0:2:3:4:5:6:7", { 1, 0, 2, 3, 4, 5, 6, 7 }, "1:0:2:3:4:5:6:7" }, // one zero stays
        { "::ffff:192.0.2.1", { 0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0201 }, "::ffff:c000:201" },
        { "0001:0002::0003", { 1, 2, 0, 0, 0, 0, 0, 3 }, "1:2::3" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto address = base::parse_ipv6(c.input);
        ASSERT_TRUE(address);
        EXPECT_EQ(*address, c.pieces);
        EXPECT_EQ(base::serialize_ipv6(*address), c.serialised);
    }
    for (const char* bad : { "", ":", ":1", "1:", "1::2::3", "1:2:3:4:5:6:7:8:9", "12345::", "::1.2.3", "::1.2.3.04",
             "::1.2.3.256", "g::", "1:2:3:4:5:6:7:1.2.3.4" })
        EXPECT_FALSE(base::parse_ipv6(bad)) << bad;
}

TEST(Host, MapsDomainsThroughUts46)
{
    struct {
        const char* input;
        std::optional<std::string> ascii;
    } const cases[] = {
        { "Example.COM", "example.com" }, { "пример.рф", "xn--e1afmkfd.xn--p1ai" },
        { "ПРИМЕР.РФ", "xn--e1afmkfd.xn--p1ai" }, { "faß.de", "xn--fa-hia.de" }, // non-transitional: ß is kept
        { "a\xEF\xBC\x8E"
          "b",
            "a.b" }, // full-width full stop separates labels
        { "-leading-.x", "-leading-.x" }, // hyphen checks are off
        { "ab--cd.x", "ab--cd.x" }, { "a..b", "a..b" }, // empty labels are not a DNS-length error here
        { "xn--e1afmkfd", "xn--e1afmkfd" }, { "XN--E1AFMKFD", "xn--e1afmkfd" },
        { "xn--a", std::nullopt }, // invalid punycode
        { "a\xE2\x80\x8D"
          "b",
            std::nullopt }, // zero-width joiner outside its context
        { "\xD7\x90"
          "1.a",
            "xn--1-zhc.a" }, // a right-to-left label may end in a digit
        { "\xD7\x90"
          "a",
            std::nullopt }, // but may not hold left-to-right letters
        { "a%b", std::nullopt }, // forbidden domain code point
        { "a b", std::nullopt }, { "\xC2\xAD", std::nullopt }, // maps to nothing: empty result
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(base::domain_to_ascii(c.input), c.ascii);
    }
}

TEST(Host, KindsFollowTheScheme)
{
    struct {
        const char* input;
        HostSyntax syntax;
        std::optional<HostKind> kind;
        const char* serialised;
    } const cases[] = {
        { "EXAMPLE.com", HostSyntax::Special, HostKind::Domain, "example.com" },
        { "EXAMPLE.com", HostSyntax::Opaque, HostKind::Opaque, "EXAMPLE.com" },
        { "1.2.3.4", HostSyntax::Special, HostKind::Ipv4, "1.2.3.4" },
        { "1.2.3.4", HostSyntax::Opaque, HostKind::Opaque, "1.2.3.4" },
        { "%31%2E2.3.4", HostSyntax::Special, HostKind::Ipv4, "1.2.3.4" },
        { "[::1]", HostSyntax::Opaque, HostKind::Ipv6, "[::1]" },
        { "\xC3\xA9", HostSyntax::Opaque, HostKind::Opaque, "%C3%A9" },
        { "a.1", HostSyntax::Special, std::nullopt, "" }, // ends in a number but is no address
        { "a<b", HostSyntax::Opaque, std::nullopt, "" },
        { "[::1", HostSyntax::Special, std::nullopt, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto host = base::parse_host(c.input, c.syntax);
        ASSERT_EQ(host.has_value(), c.kind.has_value());
        if (!host)
            continue;
        EXPECT_EQ(host->kind, *c.kind);
        EXPECT_EQ(host->serialize(), c.serialised);
    }
}

} // namespace

namespace {

// Long domains go through ICU a few labels at a time; the answer must not depend on where the
// domain was cut, bidi domains included (one right-to-left label anywhere puts every label
// under the Bidi rule).
TEST(Host, ProcessesLongDomainsInPiecesWithTheSameResult)
{
    const char* const domains[] = {
        "a.b.c", "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84.COM",
        "\xD7\x90.1a", // right-to-left first: "1a" breaks the Bidi rule
        "1a.b.c.\xD7\x90", // ... also when the right-to-left label comes last
        "1a.b.xn--4db", // ... or arrives as punycode
        "a.b.\xD7\x90\xD7\x91.c", // a bidi domain whose other labels are fine
        "\xD8\xA7\xD9\x84.\xD9\xA1\xD9\xA2", // Arabic letters and Arabic-Indic digits
        "a.b.", "a..b.", "xn--a.b",
        "a.b\xE2\x80\x8D"
        "c.d", // zero-width joiner
        "ab.c\xE3\x80\x82"
        "d.e", // ideographic full stop inside a piece
        "fa\xC3\x9F.de.-x-.y",
        "a.\xCC\x81"
        "b.c", // leading combining mark
    };
    for (const char* domain : domains) {
        const auto whole = base::idna::to_ascii(domain, SIZE_MAX);
        for (const std::size_t chunk : { std::size_t { 1 }, std::size_t { 3 }, std::size_t { 6 } })
            EXPECT_EQ(base::idna::to_ascii(domain, chunk), whole) << domain << " in pieces of " << chunk;
    }
    EXPECT_FALSE(base::idna::to_ascii("\xD7\x90.1a", SIZE_MAX)) << "the sample bidi failure must fail";
    EXPECT_TRUE(base::idna::to_ascii("a.b.\xD7\x90\xD7\x91.c", SIZE_MAX));
}

} // namespace
