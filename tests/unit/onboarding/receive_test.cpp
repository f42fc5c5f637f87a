// Links the platform asks the application to open: which become an import
// offer, what the page and the window are told, and how a waiting offer
// meets the next link.

#include "base/url/percent_encoding.h"
#include "onboarding/deep_link.h"
#include "onboarding/onboarding.h"
#include "onboarding_world.h"

#include <gmock/gmock.h>

namespace tests {
namespace {

using namespace std::chrono_literals;
using platform::WindowOp;

// Has a query of its own, so it must be encoded before it can travel as a single value inside
// another link.
const std::string SUBSCRIPTION = "https://sub.example.com/s/abc?t=1";

// Component encoding escapes "?", "=" and "&", which would otherwise split the value into further
// query pairs.
std::string encoded(std::string_view link)
{
    return base::percent_encode(link, base::EncodeSet::Component);
}

// Our site's link for `link`, as the button "Добавить в Tovalk VPN" writes it.
std::string import_link(std::string_view link = SUBSCRIPTION)
{
    return "tovalkvpn://import?url=" + encoded(link);
}

// An import link of exactly `size` bytes: empty query pieces are skipped,
// so "&" pads it without adding a pair.
std::string import_link_of_size(std::size_t size)
{
    // The padding is what remains after head (19 bytes) and tail. The size must be at least their
    // sum, since the subtraction is unsigned and would wrap to a huge count.
    std::string tail = "url=" + encoded(SUBSCRIPTION);
    std::string head = "tovalkvpn://import?";
    return head + std::string(size - head.size() - tail.size(), '&') + tail;
}

// The event's name and its payload. The payload is null, so the page has to ask for the offer
// itself.
const std::vector<std::pair<std::string, std::string>> OFFERED = { { "subscription-import-offered", "null" } };
// The order counts, because the recorded operations are compared as a sequence.
const std::vector<WindowOp> RAISED = { WindowOp::Unminimize, WindowOp::Show, WindowOp::SetFocus };

// One link as the platform would hand it over, and what should come of it.
struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> link; // the offered link; nullopt: ignored
};

class Receive : public OnboardingWorld { };

TEST_F(Receive, AcceptsOnlyImportLinksOfOurScheme)
{
    const std::string q = "?url=" + encoded(SUBSCRIPTION);
    // The value is decoded once, with "+" read as a space, and otherwise kept as written. Control
    // characters are refused both in the raw link and after decoding: U+009F is the last of them,
    // so U+00A0 passes. The length limit is inclusive, with 16384 bytes accepted and 16385
    // ignored. A trailing "&" adds no pair, while any second pair makes the link ignored.
    const std::vector<Case> cases = {
        { "the site's link", import_link(), SUBSCRIPTION },
        { "path /", "tovalkvpn://import/" + q, SUBSCRIPTION },
        { "scheme in capitals", "TOVALKVPN://import" + q, SUBSCRIPTION },
        { "scheme in mixed case", "TovalkVPN://import" + q, SUBSCRIPTION },
        { "trailing ampersand", import_link() + "&", SUBSCRIPTION },
        { "plus is a space, kept as decoded", "tovalkvpn://import?url=https://sub.example.com/a+b",
            "https://sub.example.com/a b" },
        { "value not re-encoded or normalised", "tovalkvpn://import?url=HTTPS://Sub.Example.com:443/x",
            "HTTPS://Sub.Example.com:443/x" },
        { "exactly 16384 bytes", import_link_of_size(16384), SUBSCRIPTION },
        { "16385 bytes", import_link_of_size(16385), std::nullopt },
        { "host Import", "tovalkvpn://Import" + q, std::nullopt },
        { "host imports", "tovalkvpn://imports" + q, std::nullopt },
        { "host written with an escape", "tovalkvpn://%69mport" + q, std::nullopt },
        { "no host", "tovalkvpn:import" + q, std::nullopt },
        { "empty host", "tovalkvpn:///import" + q, std::nullopt },
        { "other path", "tovalkvpn://import/add" + q, std::nullopt },
        { "path //", "tovalkvpn://import//" + q, std::nullopt },
        { "user name", "tovalkvpn://user@import" + q, std::nullopt },
        { "password", "tovalkvpn://:secret@import" + q, std::nullopt },
        { "port", "tovalkvpn://import:1" + q, std::nullopt },
        { "fragment", import_link() + "#top", std::nullopt },
        { "bare #", import_link() + "#", std::nullopt },
        { "two pairs", import_link() + "&ref=site", std::nullopt },
        { "the key twice", import_link() + "&url=" + encoded(SUBSCRIPTION), std::nullopt },
        { "another key", "tovalkvpn://import?link=" + encoded(SUBSCRIPTION), std::nullopt },
        { "key in capitals", "tovalkvpn://import?URL=" + encoded(SUBSCRIPTION), std::nullopt },
        { "no query", "tovalkvpn://import", std::nullopt },
        { "empty value", "tovalkvpn://import?url=", std::nullopt },
        { "another scheme", "tovalk://import" + q, std::nullopt },
        { "an https link itself", SUBSCRIPTION, std::nullopt },
        { "not a URL", "import?url=x", std::nullopt },
        { "http subscription", import_link("http://sub.example.com/s"), std::nullopt },
        { "subscription with credentials", import_link("https://u:p@sub.example.com/s"), std::nullopt },
        { "local-address subscription", import_link("https://127.0.0.1/s"), std::nullopt },
        { "private-network subscription", import_link("https://[fd00::1]/s"), std::nullopt },
        { "loopback inside an IPv6 address", import_link("https://[::ffff:127.0.0.1]/s"), std::nullopt },
        { "link-local IPv6 subscription", import_link("https://[fe80::1]/s"), std::nullopt },
        { "shared-address subscription", import_link("https://100.64.0.1/s"), std::nullopt },
        { "raw line feed", import_link() + "\n", std::nullopt },
        { "raw tab in the middle", "tovalkvpn://import?url=https://sub.example.com/\ts", std::nullopt },
        { "raw DEL", import_link() + "\x7f", std::nullopt },
        { "raw C1 control U+0085", import_link() + "\xc2\x85", std::nullopt },
        { "decoded line feed", "tovalkvpn://import?url=https%3A%2F%2Fsub.example.com%2Fa%0Ab", std::nullopt },
        { "decoded NUL", "tovalkvpn://import?url=https%3A%2F%2Fsub.example.com%2Fa%00", std::nullopt },
        { "decoded U+009F", "tovalkvpn://import?url=https%3A%2F%2Fsub.example.com%2F%C2%9F", std::nullopt },
        { "decoded U+00A0 is no control", "tovalkvpn://import?url=https%3A%2F%2Fsub.example.com%2F%C2%A0",
            "https://sub.example.com/\xc2\xa0" },
    };

    // The rows run inside the loop because the page and the window can be reached only there.
    run({}, [&](platform::AppHandle handle) {
        for (const auto& c : cases) {
            // Cut to 200 bytes so that the rows of 16 KB do not flood a failure report.
            SCOPED_TRACE(std::string(c.name) + ": " + c.text.substr(0, 200));
            // A fresh offer is not replaced by the next link, so one left by an earlier row would
            // be mistaken for this row's result.
            if (auto old = offers().pending())
                offers().dismiss(old->id);
            // Also drops what the start of the loop and the previous row recorded, so the checks
            // below see this link's effects alone.
            forget_what_was_recorded();

            onboarding::receive(handle, c.text);

            // The parser is checked by itself and the store after it, so a failure shows which of
            // the two went wrong.
            EXPECT_EQ(onboarding::subscription_link_of(c.text), c.link);
            EXPECT_EQ(offered_link(), c.link);
            if (c.link) {
                EXPECT_EQ(emitted(), OFFERED);
                EXPECT_EQ(window_ops(), RAISED);
            } else {
                // An ignored link must be silent: no event, and no window jumping to the front.
                EXPECT_THAT(emitted(), testing::IsEmpty());
                EXPECT_THAT(window_ops(), testing::IsEmpty());
            }
        }
    });
}

TEST_F(Receive, TheOfferIsAnOpaqueIdentifierWithTheHostAndTheEventCarriesNothing)
{
    // The offer is read after the loop has ended. This works because the store belongs to the
    // application, which the fixture keeps alive.
    run({}, [&](platform::AppHandle handle) { onboarding::receive(handle, import_link()); });
    auto offer = offers().pending();
    ASSERT_TRUE(offer);
    // The pattern is that of a random (version 4) UUID: the third group starts with 4 and the
    // fourth with 8, 9, a or b.
    EXPECT_THAT(
        offer->id, testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    // The body has the identifier and the host but not the link, whose path and query stay out of
    // the page.
    EXPECT_EQ(offer->to_json().dump(), R"({"id":")" + offer->id + R"(","host":"sub.example.com"})");
    EXPECT_EQ(emitted(), OFFERED);
}

// The links arrive at ages 0 s, 599 s, 599.999 s and 600 s of the first offer. The first three
// leave it in place, and the last replaces it.
TEST_F(Receive, AFreshOfferStaysAndAStaleOneIsReplaced)
{
    const std::string first = "https://sub.example.com/first";
    const std::string second = "https://sub.example.com/second";
    const std::string third = "https://sub.example.com/third";
    run({}, [&](platform::AppHandle handle) {
        onboarding::receive(handle, import_link(first));
        const auto id = offers().pending()->id;

        // The clock moves only by these additions, so the limit is tested to the millisecond
        // without waiting.
        now += 599s;
        onboarding::receive(handle, import_link(second));
        EXPECT_EQ(offers().pending()->id, id);
        EXPECT_EQ(offered_link(), first);

        // Whole seconds count: 599.9 s is still fresh.
        now += 999ms;
        onboarding::receive(handle, import_link(second));
        EXPECT_EQ(offers().pending()->id, id);

        now += 1ms;
        // The age is now exactly 600 s, so the old offer is stale and the new link takes its place
        // under a new identifier.
        onboarding::receive(handle, import_link(third));
        ASSERT_TRUE(offers().pending());
        EXPECT_NE(offers().pending()->id, id);
        EXPECT_EQ(offered_link(), third);
    });
    // Every accepted link told the page and raised the window, also the ones
    // that left the older offer in place.
    EXPECT_EQ(emitted().size(), 4u);
    // Four links with three operations each make 12, so the window was raised for the links that
    // did not change the offer too.
    EXPECT_EQ(window_ops().size(), 4 * RAISED.size());
}

TEST_F(Receive, LinksTheProcessWasStartedWithArriveInOrder)
{
    const std::string first = "https://sub.example.com/first";
    // Of the four arguments, the first is no link at all and the third carries a value that is not
    // an acceptable address. The other two should each tell the page once.
    run({ "--not-a-link", import_link(first), "tovalkvpn://import?url=nothing",
        import_link("https://sub.example.com/2") });
    // The clock stands still, so the first offer is fresh when the last link arrives and must
    // stay. Had they come in the opposite order, the other link would be pending here.
    EXPECT_EQ(offered_link(), first);
    EXPECT_EQ(emitted().size(), 2u);
}

TEST_F(Receive, WithoutAWindowTheOfferIsStillKept)
{
    // Outside a running loop there is no window to raise and no page to tell.
    onboarding::receive(app->handle(), import_link());
    // The offer is stored even though nobody can be told, so a page that asks later can still show
    // it.
    EXPECT_EQ(offered_link(), SUBSCRIPTION);
    EXPECT_THAT(emitted(), testing::IsEmpty());
}

} // namespace
} // namespace tests
