// Whole subscription bodies: plain or base64, comments, skipped lines, numbering and the cap,
// plus the small helpers (lines, query values, display names).

#include "base/base64.h"
#include "sample_links.h"
#include "subscription/share_links.h"
#include "support/result_matchers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace sample_links;
using subscription::parse_servers_with_skips;

constexpr const char* NO_SERVERS
    = "В подписке нет поддерживаемых серверов. Нужны VLESS Reality TCP, XHTTP или Hysteria2.";
constexpr const char* BAD_FORMAT = "Сервер вернул неподдерживаемый формат подписки";

std::vector<std::string> ids_of(const subscription::ParsedServers& parsed)
{
    std::vector<std::string> ids;
    for (const auto& server : parsed.servers)
        ids.push_back(server.id);
    return ids;
}

// Ends every line with a line feed, the last one included, so these bodies also cover a trailing
// newline.
std::string join_lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

// Splits base64 text into lines of `width` characters, as many providers send it.
std::string wrap(const std::string& text, std::size_t width)
{
    std::string out;
    // substr shortens the last piece by itself: 45 characters at width 20 give lines of 20, 20 and
    // 5. The width must not be 0, or the loop would never advance.
    for (std::size_t i = 0; i < text.size(); i += width)
        out += text.substr(i, width) + "\r\n";
    return out;
}

// One accepted body with the ids expected in order and the number of lines that were passed over.
struct BodyCase {
    const char* name;
    std::string body;
    std::vector<std::string> ids;
    std::uint64_t skipped;
};

TEST(ParseServersWithSkips, DecodesPlainAndBase64Bodies)
{
    const std::string plain = join_lines({ vless_reality(), hysteria2() });
    const std::string standard = base::base64_encode(plain, base::Base64Variant::Standard);
    // The name makes the encoding contain "+" and "/" in the standard alphabet, so the URL-safe
    // forms below really differ from it.
    const std::string tricky = join_lines({ vless_reality("", "#%3E%3F%3E%3F~~~"), hysteria2() });
    const std::string url_safe = base::base64_encode(tricky, base::Base64Variant::UrlSafe);
    const std::string url_safe_bare = base::base64_encode(tricky, base::Base64Variant::UrlSafeNoPadding);
    // Guards the samples themselves: if the link text changed so that both alphabets gave the same
    // output, the URL-safe cases would pass without testing anything.
    ASSERT_NE(url_safe, base::base64_encode(tricky, base::Base64Variant::Standard));
    ASSERT_NE(standard, base::base64_encode(plain, base::Base64Variant::StandardNoPadding))
        << "the sample must need padding for the missing-padding case to mean anything";

    // Ids number the accepted servers, not the lines, so a broken first line still leaves server-1
    // for the next good one. Broken links and unknown schemes raise the skipped count, while blank
    // lines and lines starting with "#" do not, even if a link follows the "#". The upper-case
    // cases swap only the scheme, cutting 5 characters for vless and 3 for hy2.
    const BodyCase cases[] = {
        { "plain", plain, { "server-1", "server-2" }, 0 },
        { "plain with CRLF and surrounding blanks", "\r\n  " + vless_reality() + "  \r\n\r\n\t" + hysteria2() + "\r\n",
            { "server-1", "server-2" }, 0 },
        // One line with "://" makes the body plain; a base64 line beside it is just a bad line.
        { "plain beside base64", join_lines({ standard, hysteria2() }), { "server-1" }, 1 },
        { "standard base64", standard, { "server-1", "server-2" }, 0 },
        { "standard base64 wrapped with trailing newline", wrap(standard, 20) + "\n", { "server-1", "server-2" }, 0 },
        { "standard base64 without padding", base::base64_encode(plain, base::Base64Variant::StandardNoPadding),
            { "server-1", "server-2" }, 0 },
        { "url-safe base64", url_safe, { "server-1", "server-2" }, 0 },
        { "url-safe base64 without padding, wrapped", wrap(url_safe_bare, 7), { "server-1", "server-2" }, 0 },
        { "upper-case schemes",
            join_lines({ "VLESS" + vless_reality().substr(5), "HY2" + hysteria2().substr(3),
                "HYSTERIA2" + hysteria2().substr(3) }),
            { "server-1", "server-2", "server-3" }, 0 },
        { "comments and blank lines count for nothing",
            join_lines({ "# provider banner", "", "   ", "#vless://not-a-server", vless_reality() }), { "server-1" },
            0 },
        { "ids count accepted servers only", join_lines({ "vless://broken", vless_reality(), hysteria2() }),
            { "server-1", "server-2" }, 1 },
        { "other schemes and lines without a scheme are skipped",
            join_lines({ "trojan://pw@h:443", "ss://abc", "just text", vless_reality() }), { "server-1" }, 3 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_servers_with_skips(c.body);
        ASSERT_THAT(parsed, HasValue());
        EXPECT_EQ(ids_of(*parsed), c.ids);
        EXPECT_EQ(parsed->skipped, c.skipped);
    }
}

TEST(ParseServersWithSkips, RefusesBodiesWithoutUsableLinks)
{
    const struct {
        const char* name;
        std::string body;
        const char* message;
    } cases[] = {
        { "not base64", "<html>Service unavailable</html>", BAD_FORMAT },
        { "not UTF-8 and not base64", "vless://\xFF\xFE", BAD_FORMAT },
        { "base64 of bytes that are not UTF-8", base::base64_encode("\xFF\xFE\xFD", base::Base64Variant::Standard),
            BAD_FORMAT },
        { "base64 with non-zero trailing bits", "QR==", BAD_FORMAT },
        { "empty", "", NO_SERVERS },
        { "only comments", "# nothing here\n#\n", BAD_FORMAT },
        { "only unsupported links", join_lines({ "trojan://x@h:1", "vmess://abc" }), NO_SERVERS },
        { "only broken links", join_lines({ "vless://x@h:1", "hy2://h" }), NO_SERVERS },
        { "base64 of unsupported links", base::base64_encode("ss://a@b:1\n", base::Base64Variant::Standard),
            NO_SERVERS },
    };
    for (const auto& c : cases)
        EXPECT_THAT(parse_servers_with_skips(c.body), HasError(c.message)) << c.name;
}

// There are 130 good links and one broken one. The first 128 good ones are kept, and the skipped
// count is 3: the broken line plus the two links past the cap.
TEST(ParseServersWithSkips, KeepsTheFirst128ServersAndSkipsTheRest)
{
    std::vector<std::string> lines;
    for (int i = 0; i < 130; ++i)
        lines.push_back(i % 2 == 0 ? vless_reality() : hysteria2());
    // Placed at index 5, ahead of the cap, to show that a broken line does not use up one of the
    // 128 places.
    lines.insert(lines.begin() + 5, "vless://broken-before-the-cap");
    const auto parsed = parse_servers_with_skips(join_lines(lines));
    ASSERT_THAT(parsed, HasValue());
    // Fatal, because the checks below reach for the first, last and sixth server.
    ASSERT_EQ(parsed->servers.size(), 128u);
    EXPECT_EQ(parsed->skipped, 3u);
    EXPECT_EQ(parsed->servers.front().id, "server-1");
    EXPECT_EQ(parsed->servers.back().id, "server-128");
    // The link generated at i = 5 is odd and therefore a Hysteria2 one; it stays at index 5
    // although its line moved to index 6.
    EXPECT_EQ(parsed->servers[5].name, "Hy") << "the broken line took no number";
}

TEST(SubscriptionLines, SplitsTrimsAndDropsEmptyLines)
{
    using V = std::vector<std::string_view>;
    // The expected lines are views of string literals and are compared by content. Trimming covers
    // Unicode blanks, and a line made only of them disappears like an empty one. Blanks inside a
    // line are kept.
    const struct {
        std::string text;
        V lines;
    } cases[] = {
        { "", {} },
        { "a\nb", { "a", "b" } },
        { "a\r\nb\r\n", { "a", "b" } },
        { "\n\n  a  \n\t\n", { "a" } },
        { "a\rb\n", { "a\rb" } }, // only a CR before LF ends a line
        { "\xC2\xA0 a b \xE3\x80\x80\n", { "a b" } }, // no-break and ideographic spaces
        { "\xC2\xA0\n\xE2\x80\xA8", {} },
    };
    // PrintToString shows control characters as escapes, so a failing case can be told apart in
    // the output.
    for (const auto& c : cases)
        EXPECT_EQ(subscription::subscription_lines(c.text), c.lines) << testing::PrintToString(c.text);
}

TEST(SingleQueryValue, DecodesFormDataAndRefusesRepeats)
{
    // Covers the form rules in one address: "+" becomes a space and %2B a plus sign, so a reads "x
    // y+z". Names are case-sensitive, which keeps a and A from counting as a repeat. The field b
    // repeats with equal values and c with different ones, and both are refused.
    const auto url = base::Url::parse("vless://h:1?a=x+y%2Bz&A=upper&e=&b=1&b=1&c=1&c=2");
    ASSERT_TRUE(url);
    const subscription::ParsedLink link { *url, base::parse_form_urlencoded(*url->query()) };
    EXPECT_THAT(subscription::single_query_value(link, "a", "d"), HasValueThat(std::string("x y+z")));
    EXPECT_THAT(subscription::single_query_value(link, "A", "d"), HasValueThat(std::string("upper")));
    // A field that is present but empty gives an empty string; the default is used only when the
    // field is missing.
    EXPECT_THAT(subscription::single_query_value(link, "e", "d"), HasValueThat(std::string()));
    EXPECT_THAT(subscription::single_query_value(link, "missing", "d"), HasValueThat(std::string("d")));
    EXPECT_THAT(subscription::single_query_value(link, "b", "d"), HasError("Поле b повторяется в профиле"));
    EXPECT_THAT(subscription::single_query_value(link, "c", "d"), HasError("Поле c повторяется в профиле"));
}

TEST(SafeServerName, CleansTheFragment)
{
    const std::string hundred_latin(100, 'x');
    // Each of these letters takes two bytes in UTF-8, so the text is 200 bytes long and the
    // expected result 160. A limit counted in bytes would keep only 40 letters.
    std::string hundred_cyrillic;
    for (int i = 0; i < 100; ++i)
        hundred_cyrillic += "ж";
    std::string eighty_cyrillic;
    for (int i = 0; i < 80; ++i)
        eighty_cyrillic += "ж";
    // The order of steps shows in the results: percent-decoding, dropping controls, cutting to 80
    // characters, trimming. Two spaces and 100 letters are cut to two spaces and 78 letters, and
    // trimming leaves 78. If nothing remains the name is built from index + 1, so index 2 gives
    // number 3. An invalid byte becomes U+FFFD; its literal is split because a following B would
    // be read as another hex digit.
    const struct {
        std::string fragment;
        std::size_t index;
        std::string name;
    } cases[] = {
        { "Frankfurt", 0, "Frankfurt" },
        { "%D0%93%D0%B5%D1%80%D0%BC%D0%B0%D0%BD%D0%B8%D1%8F%20%F0%9F%87%A9%F0%9F%87%AA", 0, "Германия 🇩🇪" },
        { hundred_latin, 0, std::string(80, 'x') },
        { hundred_cyrillic, 0, eighty_cyrillic }, // characters, not bytes
        { "%20%20" + hundred_latin, 0, std::string(78, 'x') }, // cut first, then trimmed
        { "%01A%09B%7FC%C2%85D%C2%9F", 0, "ABCD" }, // C0, DEL and C1 controls dropped
        { "%01%02" + std::string(80, 'y') + "z", 0, std::string(80, 'y') }, // dropped ones do not count
        { "A%FFB", 0,
            "A\xEF\xBF\xBD"
            "B" },
        { "", 0, "Сервер 1" },
        { "%20%20%20", 2, "Сервер 3" },
        { "%01%0A%0D", 41, "Сервер 42" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(subscription::safe_server_name(c.fragment, c.index), c.name) << c.fragment;
}

} // namespace
