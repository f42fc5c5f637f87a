// The parts of the URL API that the conformance data does not look at: absent versus empty
// components, the typed host and port accessors, and robustness against odd input.

#include "base/url/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using base::HostKind;
using base::Url;

// For query and fragment, nullopt means the delimiter is absent, while an empty string means "?"
// or "#" is there with nothing after it.
struct ComponentCase {
    const char* input;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
    bool has_host;
};

TEST(Url, TellsAbsentFromEmptyComponents)
{
    const ComponentCase cases[] = {
        { "https://h/", std::nullopt, std::nullopt, true },
        { "https://h/?", "", std::nullopt, true },
        { "https://h/#", std::nullopt, "", true },
        { "https://h/?#", "", "", true },
        { "https://h/?a=1#x", "a=1", "x", true },
        { "mailto:someone", std::nullopt, std::nullopt, false },
        { "foo:/path?", "", std::nullopt, false },
        { "foo://", std::nullopt, std::nullopt, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto url = Url::parse(c.input);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->query(), c.query);
        EXPECT_EQ(url->fragment(), c.fragment);
        EXPECT_EQ(url->host().has_value(), c.has_host);
        // The serialiser keeps an empty "?" or "#", so a round trip preserves the distinction.
        EXPECT_EQ(url->href(), c.input);
    }
}

TEST(Url, ExposesTypedHostAndPort)
{
    const auto url = Url::parse("vless://ID@[2001:DB8::1]:8443/?x#n");
    ASSERT_TRUE(url);
    ASSERT_TRUE(url->host());
    EXPECT_EQ(url->host()->kind, HostKind::Ipv6);
    EXPECT_EQ(url->host()->ipv6, (base::Ipv6Address { 0x2001, 0xdb8, 0, 0, 0, 0, 0, 1 }));
    // hostname() gives the text form, with brackets, lower-case digits and the zero run
    // compressed, while the ipv6 field above holds the eight numeric pieces.
    EXPECT_EQ(url->hostname(), "[2001:db8::1]");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->username(), "ID");

    // The last part of a short IPv4 form fills the bytes that remain: 0x7f is the first byte and 1
    // spreads over the other three, giving 0x7F000001.
    const auto ipv4 = Url::parse("http://0x7f.1/");
    ASSERT_TRUE(ipv4 && ipv4->host());
    EXPECT_EQ(ipv4->host()->kind, HostKind::Ipv4);
    EXPECT_EQ(ipv4->host()->ipv4, 0x7F000001u);

    const auto opaque = Url::parse("hy2://Secret@Example.COM");
    ASSERT_TRUE(opaque && opaque->host());
    EXPECT_EQ(opaque->host()->kind, HostKind::Opaque);
    EXPECT_EQ(opaque->host()->name, "Example.COM") << "non-special schemes keep the host's case";
    EXPECT_EQ(opaque->port(), std::nullopt);
    // This scheme has no default port to fall back on, so both accessors are empty.
    EXPECT_EQ(opaque->port_or_default(), std::nullopt);

    const auto file = Url::parse("file:///etc/hosts");
    ASSERT_TRUE(file && file->host());
    // The host is present but of the Empty kind, which differs from a URL that has no host at all.
    EXPECT_EQ(file->host()->kind, HostKind::Empty);
}

TEST(Url, DropsTheDefaultPortButKnowsIt)
{
    // The first number is what port() stores and the second what a connection would use. For
    // https, 443 is dropped from the first but still found in the second; for vless, 443 is no
    // default and stays in both. Port 0 is a real value, distinct from an absent one.
    struct {
        const char* input;
        std::optional<std::uint16_t> port;
        std::optional<std::uint16_t> effective;
    } const cases[] = {
        { "https://h:443/", std::nullopt, 443 },
        { "https://h:0443/", std::nullopt, 443 },
        { "https://h:80/", 80, 80 },
        { "http://h/", std::nullopt, 80 },
        { "ws://h:80", std::nullopt, 80 },
        { "ftp://h:21", std::nullopt, 21 },
        { "vless://h:443", 443, 443 },
        { "foo://h:0", 0, 0 },
        { "foo://h:65535", 65535, 65535 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto url = Url::parse(c.input);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->port_or_default(), c.effective);
    }
}

TEST(Url, RefusesWhatIsNotAUrl)
{
    const char* const cases[] = {
        "",
        "no scheme here",
        "https://",
        "https://h:65536/",
        "https://h:99999999999999999999/",
        "https://h:1x/",
        "https://exa mple.com/",
        "https://[::1/",
        "https://a@/",
        "vless://[::1]x/",
        "https://xn--/",
        "https://1.2.3.256/",
    };
    for (const char* input : cases)
        EXPECT_FALSE(Url::parse(input)) << input;
}

TEST(Url, ResolvesAgainstABase)
{
    // The base has a query and a fragment so that the rows can show which parts survive. An empty
    // input keeps the query and drops the fragment, and "#g" keeps the query too.
    const auto base = Url::parse("https://example.com/a/b/c?q#f");
    ASSERT_TRUE(base);
    struct {
        const char* input;
        const char* href;
    } const cases[] = {
        { "", "https://example.com/a/b/c?q" },
        { "d", "https://example.com/a/b/d" },
        { "../d", "https://example.com/a/d" },
        { "../../../../d", "https://example.com/d" },
        { "/d?x", "https://example.com/d?x" },
        { "?x", "https://example.com/a/b/c?x" },
        { "#g", "https://example.com/a/b/c?q#g" },
        { "//other/", "https://other/" },
        { "vless://h:1", "vless://h:1" },
    };
    for (const auto& c : cases) {
        // The relative path replaces what follows the last slash: "../d" drops "c", climbs from
        // /a/b/ to /a/ and ends at /a/d. Climbing past the root stays at the root.
        const auto url = Url::parse(c.input, &*base);
        ASSERT_TRUE(url) << c.input;
        EXPECT_EQ(url->href(), c.href) << c.input;
    }
    // Without a base, a string that has no scheme cannot be resolved.
    EXPECT_FALSE(Url::parse("relative", nullptr));
}

TEST(Url, ReadsIllFormedUtf8WithReplacementCharacters)
{
    // 0xFF can never start a UTF-8 sequence; it reads as U+FFFD, which is percent-encoded.
    const auto url = Url::parse(std::string("https://h/\xFF?\xC3#\xE2\x82"));
    ASSERT_TRUE(url);
    // The path, query and fragment each hold one broken sequence. The two bytes E2 82 are the
    // start of one three-byte character, so they give a single replacement, not two.
    EXPECT_EQ(url->href(), "https://h/%EF%BF%BD?%EF%BF%BD#%EF%BF%BD");

    // The explicit length of 7 keeps the zero byte and the "b" after it; building the string from
    // the pointer alone would stop at "foo:a".
    const auto nul = Url::parse(std::string("foo:a\0b", 7));
    ASSERT_TRUE(nul);
    EXPECT_EQ(nul->href(), "foo:a%00b");
}

TEST(Url, SerialisesWithoutTheFragmentOnRequest)
{
    const auto url = Url::parse("https://u:p@h:8080/p?q#f");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->serialize(base::FragmentMode::Exclude), "https://u:p@h:8080/p?q");
    // The origin leaves out the user name and password and keeps the port, as 8080 is not the
    // default for https.
    EXPECT_EQ(url->origin(), "https://h:8080");
}

} // namespace
