// The HTTPS client against a loopback server with its own certificate
// authority: limits, redirects, interrupted bodies, proxies, cancellation.

#include "fixtures/https/loopback_server.h"
#include "platform/ca_stores.h"
#include "platform/http.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

namespace {

using namespace std::chrono_literals;
using platform::http::Client;
using platform::http::ClientOptions;
using platform::http::FailureKind;
using platform::http::Head;
using platform::http::Next;
using platform::http::Outcome;
using platform::http::Receiver;
using platform::http::RedirectPolicy;
using testing_support::LoopbackServer;

// The body limit given to fetch in these tests. The size cases spell it out as 1048576, so they
// have to change with it.
constexpr std::uint64_t MiB = 1048576;

// The switch has no default, so a compiler can warn about an enumerator added without a case; a
// value outside the listed ones ends at "?".
const char* kind_name(FailureKind kind)
{
    switch (kind) {
    case FailureKind::Send:
        return "Send";
    case FailureKind::Status:
        return "Status";
    case FailureKind::TooLarge:
        return "TooLarge";
    case FailureKind::Interrupted:
        return "Interrupted";
    case FailureKind::Cancelled:
        return "Cancelled";
    }
    return "?";
}

// Makes failure messages readable. error() may only be read on a failed outcome, so success is
// handled first.
template <class T> std::string describe(const Outcome<T>& outcome)
{
    if (outcome)
        return "success";
    return std::string(kind_name(outcome.error().kind)) + " (" + outcome.error().detail + ")";
}

// One server runs for the whole suite, and its files and request records can outlast the test that
// made them. Tests that count requests therefore use a path no other test here asks for, such as
// /sized/7 and /sized/11.
class HttpClientTest : public testing::Test {
protected:
    static void SetUpTestSuite() { server = new LoopbackServer(); }
    static void TearDownTestSuite()
    {
        delete server;
        // Cleared so that a repeated run starts from null until SetUpTestSuite makes a new server.
        server = nullptr;
    }

    // Settings that add the server's own authority. Without them a request to the loopback server
    // fails during the TLS handshake.
    platform::Settings trusting() const
    {
        platform::Settings settings;
        settings.ca_file = server->ca_file();
        return settings;
    }

    // Each call creates a new client, so tests can vary the options freely. ASSERT cannot be used
    // in a function that returns a value, so a failed creation is recorded with EXPECT before the
    // value is taken.
    Client make(ClientOptions options = {}) const
    {
        auto client = Client::create(std::move(options), trusting());
        EXPECT_THAT(client, HasValue());
        return std::move(client).value();
    }

    // Unlike default options, these follow redirects and send a user agent. max_urls counts the
    // first URL too: 5 allows the original request and four redirects.
    static ClientOptions subscription_like()
    {
        ClientOptions options;
        options.connect_timeout = 8s;
        options.total_timeout = 20s;
        options.redirects = RedirectPolicy { .max_urls = 5, .https_only = true };
        options.user_agent = "TovalkVPN-Desktop/0.2.16";
        return options;
    }

    static LoopbackServer* server;
};

LoopbackServer* HttpClientTest::server = nullptr;

TEST_F(HttpClientTest, FetchesBodyAndSendsExactlyTheConfiguredUserAgent)
{
    const Client client = make(subscription_like());
    // The server answers /headers with the request's own headers as JSON under lower-case names,
    // so the test sees what really went over the wire.
    const auto body = client.fetch(server->url("/headers"), MiB);
    ASSERT_TRUE(body) << describe(body);
    const auto headers = nlohmann::json::parse(*body);
    EXPECT_EQ(headers.at("user-agent"), "TovalkVPN-Desktop/0.2.16");
    // No compression is asked for: the body arrives as the server sends it.
    EXPECT_FALSE(headers.contains("accept-encoding"));

    // With default options the header has to be absent altogether, not empty and not filled in by
    // a library.
    const auto bare = make().fetch(server->url("/headers"), MiB);
    ASSERT_TRUE(bare) << describe(bare);
    EXPECT_FALSE(nlohmann::json::parse(*bare).contains("user-agent")) << *bare;
}

TEST_F(HttpClientTest, CertificatesAreCheckedAgainstSystemAndExtraAuthorities)
{
    // Without the test authority the loopback certificate is a stranger.
    auto untrusting = Client::create({}, platform::Settings {});
    // Creation succeeds because nothing is wrong with the settings themselves; the missing trust
    // shows only when a connection is made.
    ASSERT_THAT(untrusting, HasValue());
    const auto refused = untrusting->get_head(server->url("/status/204"));
    ASSERT_FALSE(refused);
    // The handshake fails before any HTTP response exists, so the kind is Send and not Status.
    EXPECT_EQ(refused.error().kind, FailureKind::Send) << describe(refused);

    // With it, both names of the certificate are accepted.
    for (const auto& url : { server->url("/status/204"), server->localhost_url("/status/204") }) {
        const auto head = make().get_head(url);
        ASSERT_TRUE(head) << url << ": " << describe(head);
        EXPECT_EQ(head->status, 204) << url;
    }
}

// The authorities are parsed once per bundle for the whole process, and a
// client that trusts other authorities never gets another bundle's store.
TEST_F(HttpClientTest, EachBundleIsParsedOnceAndKeptApartFromTheOthers)
{
    // Makes sure the store for the server's bundle exists before the count is taken, also when
    // this test runs alone. The counter covers the whole process, so only differences from `built`
    // mean anything.
    for (int i = 0; i < 3; ++i) {
        const auto head = make().get_head(server->url("/status/204"));
        ASSERT_TRUE(head) << describe(head);
    }
    const std::size_t built = platform::http::ca_stores_built();
    for (int i = 0; i < 3; ++i) {
        // New clients and the certificate's other name: neither may cause another parse.
        const auto head = make().get_head(server->localhost_url("/status/204"));
        ASSERT_TRUE(head) << describe(head);
    }
    EXPECT_EQ(platform::http::ca_stores_built(), built);

    // Another extra authority, one the loopback certificate does not chain to.
    tests::TempDir dir;
    const auto other = dir.path() / "other-ca.pem";
    {
        std::ifstream in(server->ca_file());
        std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_NE(pem.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
        // The system's first authority stands in for a stranger.
        std::ifstream system("/etc/ssl/certs/ca-certificates.crt");
        std::string bundle((std::istreambuf_iterator<char>(system)), std::istreambuf_iterator<char>());
        const auto end = bundle.find("-----END CERTIFICATE-----");
        ASSERT_NE(end, std::string::npos);
        // 25 is the length of the END marker, so the copy runs from the start of the bundle
        // through the end of its first certificate. The temporary stream closes at the end of the
        // statement, so the file is complete before a client reads it.
        std::ofstream(other) << bundle.substr(0, end + 25) << "\n";
    }
    platform::Settings settings;
    settings.ca_file = other;
    auto stranger = Client::create({}, settings);
    // The file holds a proper certificate, so creation has to succeed; the refusal must come from
    // the handshake.
    ASSERT_THAT(stranger, HasValue());
    const auto refused = stranger->get_head(server->url("/status/204"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, FailureKind::Send) << describe(refused);
    // Exactly one more store: the new bundle was parsed once and not served from the store of the
    // first, which would have let the request through.
    EXPECT_EQ(platform::http::ca_stores_built(), built + 1);
}

TEST_F(HttpClientTest, OnlyTheKeptHeadersOfTheFinalResponseReachTheCaller)
{
    server->put_file("kept-headers", "body");
    // The value has two spaces before it and one after, which must be trimmed. X-Other is not
    // among the kept names and must not appear.
    std::string lines = "Subscription-Userinfo:  upload=1; total=2 \nX-Other: secret\n";
    // A server repeating a header cannot grow the head without end.
    for (int i = 0; i < 40; ++i)
        lines += "Profile-Update-Interval: " + std::to_string(i) + "\n";
    server->put_headers("kept-headers", lines);

    ClientOptions options = subscription_like();
    // The names are given in lower case while the server sends them capitalised: matching ignores
    // case, and the caller gets the lower-case form.
    options.kept_headers = { "subscription-userinfo", "profile-update-interval" };
    const Client client = make(options);
    // Through two redirects, each with a kept header of its own: the hops'
    // heads are not the response's.
    const auto response = client.fetch_response(server->url("/redirect/2?file=kept-headers"), MiB);
    ASSERT_TRUE(response) << describe(response);
    EXPECT_EQ(response->body, "body");
    const auto& headers = response->head.headers;
    // The response carries 41 headers with kept names, but the head stops at 16: the one
    // Subscription-Userinfo and the first 15 repeats, numbered 0 to 14. Entry 15 is therefore
    // "14", and the other 25 are dropped.
    ASSERT_EQ(headers.size(), 16u);
    EXPECT_EQ(headers[0], (std::pair<std::string, std::string>("subscription-userinfo", "upload=1; total=2")));
    EXPECT_EQ(headers[1], (std::pair<std::string, std::string>("profile-update-interval", "0")));
    EXPECT_EQ(headers[15].second, "14");

    // Without names to keep, nothing is kept.
    const auto plain = make(subscription_like()).fetch_response(server->url("/files/kept-headers"), MiB);
    ASSERT_TRUE(plain) << describe(plain);
    // The server still sends the same header lines for this file, so the empty list comes from the
    // options and not from the response.
    EXPECT_TRUE(plain->head.headers.empty());
}

TEST_F(HttpClientTest, StatusesReachTheCallerAndFetchAcceptsOnly2xx)
{
    struct Case {
        int status;
        bool fetch_accepts;
    };
    // 299 and 300 sit on either side of the edge of what fetch accepts.
    const Case cases[]
        = { { 200, true }, { 204, true }, { 299, true }, { 300, false }, { 404, false }, { 503, false } };
    const Client client = make();
    for (const auto& c : cases) {
        const auto url = server->url("/status/" + std::to_string(c.status));
        const auto head = client.get_head(url);
        // For get_head any of these statuses is a result, even 503. Only fetch turns one outside
        // 2xx into a failure, and that failure carries the code so the caller can still tell 404
        // from 503.
        ASSERT_TRUE(head) << url << ": " << describe(head);
        EXPECT_EQ(head->status, c.status) << url;

        const auto body = client.fetch(url, MiB);
        if (c.fetch_accepts) {
            EXPECT_TRUE(body) << url << ": " << describe(body);
        } else {
            ASSERT_FALSE(body) << url;
            EXPECT_EQ(body.error().kind, FailureKind::Status) << url << ": " << describe(body);
            EXPECT_EQ(body.error().status, c.status) << url;
        }
    }
}

TEST_F(HttpClientTest, SizeLimitHoldsForAnnouncedAndCountedBodies)
{
    // The limit is inclusive: 1048576 bytes pass and 1048577 do not. Chunked bodies announce no
    // length, so for them the excess can only be found by counting what arrives.
    struct Case {
        std::string path;
        bool accepted;
    };
    // "/announce/" never sends its body: only a check made before reading
    // can give TooLarge; waiting for the body would end in a time-out instead.
    const Case cases[] = {
        { "/sized/1048576", true },
        { "/chunked/1048576", true },
        { "/sized/0", true },
        { "/sized/1048577", false },
        { "/chunked/1048577", false },
        { "/announce/1048577", false },
        { "/announce/99999999999", false },
    };
    const Client client = make(subscription_like());
    for (const auto& c : cases) {
        const auto body = client.fetch(server->url(c.path), MiB);
        if (c.accepted) {
            ASSERT_TRUE(body) << c.path << ": " << describe(body);
            // The expected size is the number after the last slash of the path: "/sized/0" must
            // give an empty body that still counts as success.
            EXPECT_EQ(body->size(), std::stoull(c.path.substr(c.path.rfind('/') + 1))) << c.path;
        } else {
            ASSERT_FALSE(body) << c.path;
            EXPECT_EQ(body.error().kind, FailureKind::TooLarge) << c.path << ": " << describe(body);
        }
    }
}

TEST_F(HttpClientTest, ProgressCountsEveryByteAndKnowsTheAnnouncedLength)
{
    // One entry per progress call: the bytes received so far and the announced total, if there is
    // one.
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> seen;
    const auto body = make().fetch(server->url("/sized/300000"), MiB,
        [&](std::uint64_t received, std::optional<std::uint64_t> total) { seen.emplace_back(received, total); });
    ASSERT_TRUE(body) << describe(body);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().first, 300000u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].second, std::optional<std::uint64_t>(300000u)) << i;
        if (i > 0) {
            // Strictly greater: a call that repeats the same count, without new bytes, fails the
            // test.
            EXPECT_GT(seen[i].first, seen[i - 1].first) << i;
        }
    }

    // The second callback appends to the same list, so the entries of the first download have to
    // go.
    seen.clear();
    ASSERT_TRUE(make().fetch(server->url("/chunked/40000"), MiB,
        [&](std::uint64_t received, std::optional<std::uint64_t> total) { seen.emplace_back(received, total); }));
    ASSERT_FALSE(seen.empty());
    // A chunked response has no announced length, so the total stays empty to the last call while
    // the count still reaches 40000.
    EXPECT_EQ(seen.back(), std::make_pair(std::uint64_t { 40000 }, std::optional<std::uint64_t>()));
}

TEST_F(HttpClientTest, RedirectRulesOfTheSubscriptionDownload)
{
    // Both refusals are Send failures, because the chain breaks before a final response exists.
    // Only the detail tells them apart, so the message is compared word for word: /redirect/5
    // would need a sixth URL, and the plain-HTTP target breaks the https_only rule.
    struct Case {
        std::string path;
        std::string failure; // empty: arrives
    };
    const Case cases[] = {
        { "/redirect/1", "" },
        { "/redirect/4", "" }, // five URLs visited
        { "/redirect/5", "слишком много перенаправлений" },
        { "/redirect-to?url=" + server->http_url("/sized/7"), "небезопасное перенаправление" },
        { "/redirect-to?url=" + server->url("/sized/7"), "" },
    };
    const Client client = make(subscription_like());
    for (const auto& c : cases) {
        const auto body = client.fetch(server->url(c.path), MiB);
        if (c.failure.empty()) {
            EXPECT_TRUE(body) << c.path << ": " << describe(body);
        } else {
            ASSERT_FALSE(body) << c.path;
            EXPECT_EQ(body.error().kind, FailureKind::Send) << c.path;
            EXPECT_EQ(body.error().detail, c.failure) << c.path;
        }
    }
    // The plain-HTTP target was never contacted: "/sized/7" was requested
    // once, by the redirect to HTTPS.
    EXPECT_EQ(server->requested("/sized/7"), 1u) << server->requests();
}

TEST_F(HttpClientTest, WithoutRedirectPolicyTheRedirectIsTheResponse)
{
    const Client client = make();
    const auto url = server->url("/redirect-to?url=/sized/11");
    const auto head = client.get_head(url);
    ASSERT_TRUE(head) << describe(head);
    // The 302 is an ordinary result for get_head, but lies outside 2xx for fetch, which reports it
    // as a Status failure.
    EXPECT_EQ(head->status, 302);
    const auto body = client.fetch(url, MiB);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind, FailureKind::Status);
    EXPECT_EQ(body.error().status, 302);
    // Zero requests for the target shows that neither call followed the redirect, not even to
    // throw the answer away.
    EXPECT_EQ(server->requested("/sized/11"), 0u) << server->requests();
}

TEST_F(HttpClientTest, BodiesCutOffOrStalledAreInterruptedNotSendFailures)
{
    // The arrival of the head divides the kinds: a failure after it is Interrupted, one before it
    // is Send. The same time-out gives either, as /stall and /hang show.
    struct Case {
        std::string path;
        FailureKind kind;
    };
    const Case cases[] = {
        { "/cut/5000", FailureKind::Interrupted }, { "/cut-chunked/5000", FailureKind::Interrupted },
        { "/stall/5000", FailureKind::Interrupted }, // total time-out after the head
        { "/hang", FailureKind::Send }, // total time-out before any head
    };
    ClientOptions options;
    // Two of the rows end only by this time-out, so it is kept short; each of them takes the full
    // 1.5 seconds.
    options.total_timeout = 1500ms;
    const Client client = make(options);
    for (const auto& c : cases) {
        const auto body = client.fetch(server->url(c.path), MiB);
        ASSERT_FALSE(body) << c.path;
        EXPECT_EQ(body.error().kind, c.kind) << c.path << ": " << describe(body);
    }
}

TEST_F(HttpClientTest, HeadRequestsDoNotWaitForTheBody)
{
    // The body never comes; only a request that stops at the head succeeds.
    ClientOptions options;
    options.total_timeout = 20s;
    const auto head = make(options).get_head(server->url("/announce/10"));
    ASSERT_TRUE(head) << describe(head);
    EXPECT_EQ(head->status, 200);
    // The length comes from the response's header, as no body byte is ever received.
    EXPECT_EQ(head->content_length, std::optional<std::uint64_t>(10));
}

TEST_F(HttpClientTest, ReceiverFailureEndsTheRequestWithIt)
{
    Receiver receiver;
    receiver.on_chunk = [](std::span<const char>) -> Outcome<Next> {
        // TooLarge is a kind the client also produces itself, so the text "own reason" is what
        // proves that the callback's failure was passed on unchanged.
        return std::unexpected(platform::http::Failure { FailureKind::TooLarge, "own reason", 0 });
    };
    const auto head = make().get(server->url("/sized/10"), receiver);
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().kind, FailureKind::TooLarge);
    EXPECT_EQ(head.error().detail, "own reason");

    // An exception must not unwind through a C library's frames. The client has to catch it and
    // return it as a failure with the exception's text as the detail.
    receiver.on_chunk = [](std::span<const char>) -> Outcome<Next> { throw std::runtime_error("thrown"); };
    const auto thrown = make().get(server->url("/sized/10"), receiver);
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().detail, "thrown");
}

TEST_F(HttpClientTest, StopTokenCancelsFromAnotherThreadBeforeAndDuringTheBody)
{
    // The time-out is far away: a request that ignored the stop would end
    // with Send or Interrupted, not Cancelled.
    ClientOptions options;
    options.total_timeout = 25s;
    const Client client = make(options);
    // The two paths wait at different points, one before any head and one within the body. Without
    // the stop they would end as different kinds, but both have to report Cancelled.
    for (const std::string path : { "/hang", "/stall/1000" }) {
        std::stop_source stop;
        // The lambda refers to `path` and `stop` of this iteration; request.get() below waits for
        // the thread before they go out of scope.
        auto request = std::async(
            std::launch::async, [&] { return client.fetch(server->url(path), MiB, {}, stop.get_token()); });
        // Gives the request time to reach the server, so that the stop meets it while it is
        // waiting.
        std::this_thread::sleep_for(300ms);
        stop.request_stop();
        const auto body = request.get();
        ASSERT_FALSE(body) << path;
        EXPECT_EQ(body.error().kind, FailureKind::Cancelled) << path << ": " << describe(body);
    }

    // A token stopped before the call begins must cancel as well; there is no later stop event to
    // wake the request.
    std::stop_source already;
    already.request_stop();
    const auto body = client.fetch(server->url("/hang"), MiB, {}, already.get_token());
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind, FailureKind::Cancelled) << describe(body);
}

TEST_F(HttpClientTest, OneClientServesConcurrentRequests)
{
    // Both threads use the same const client without a lock. The bodies differ in size and in the
    // way they are sent, so state mixed up between the requests would show in the lengths.
    const Client client = make();
    auto first = std::async(std::launch::async, [&] { return client.fetch(server->url("/chunked/200000"), MiB); });
    auto second = std::async(std::launch::async, [&] { return client.fetch(server->url("/sized/150000"), MiB); });
    const auto a = first.get();
    const auto b = second.get();
    ASSERT_TRUE(a) << describe(a);
    ASSERT_TRUE(b) << describe(b);
    EXPECT_EQ(a->size(), 200000u);
    EXPECT_EQ(b->size(), 150000u);
}

// Changes the environment for its lifetime and restores it on destruction, also when an ASSERT
// leaves the test early. The environment belongs to the whole process, so no request may be
// running in another thread when it is created or destroyed.
class ProxyEnvironment {
public:
    // The system's proxy settings as libcurl reads them: a proxy that does not
    // exist and an exception list that names the test server.
    ProxyEnvironment()
    {
        for (const char* name : { "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY" }) {
            const char* value = std::getenv(name);
            // The value is copied because a later setenv may invalidate the pointer from getenv.
            // An empty optional means the variable was not set, which differs from being set to an
            // empty string.
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        setenv("https_proxy", "http://127.0.0.1:9", 1);
        setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
        // The exception list names the test server, so a client that obeyed it would go there
        // directly: the request would succeed but be missing from the proxy's log.
        setenv("no_proxy", "127.0.0.1,localhost", 1);
        setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    }
    ~ProxyEnvironment()
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST_F(HttpClientTest, ExplicitProxyIsTheOnlyRouteAndAuthenticates)
{
    // Declared first, so it is in force before any client is made and is undone after them.
    const ProxyEnvironment environment;
    const std::string target = "127.0.0.1:" + std::to_string(server->https_port());

    ClientOptions options;
    options.proxy = platform::http::Proxy { server->proxy_url(), std::string(LoopbackServer::proxy_user),
        std::string(LoopbackServer::proxy_password) };
    const auto head = make(options).get_head(server->url("/status/204"));
    ASSERT_TRUE(head) << describe(head);
    EXPECT_EQ(head->status, 204);
    // The line end is part of the match: without it, port 4433 would also be found in a line that
    // ends in 44330.
    EXPECT_THAT(server->proxy_log(), testing::HasSubstr(target + "\n"));

    // The server can be reached directly on loopback, so a client that went round the proxy after
    // a refusal would succeed. The Send failure and the unchanged log together show that it does
    // not.
    const auto before = server->proxy_log();
    options.proxy->password = "wrong";
    const auto refused = make(options).get_head(server->url("/status/204"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, FailureKind::Send) << describe(refused);
    EXPECT_EQ(server->proxy_log(), before);
}

TEST_F(HttpClientTest, CreationRefusesOptionsThatCannotWork)
{
    struct Case {
        std::string name;
        ClientOptions options;
        platform::Settings settings;
    };
    // Each case starts from defaults and changes a single thing, so the refusal can have only that
    // cause.
    std::vector<Case> cases;
    {
        Case c { "proxy without scheme", {}, {} };
        c.options.proxy = platform::http::Proxy { "127.0.0.1:8080", "u", "p" };
        cases.push_back(c);
    }
    {
        Case c { "socks proxy", {}, {} };
        c.options.proxy = platform::http::Proxy { "socks5://127.0.0.1:1080", "u", "p" };
        cases.push_back(c);
    }
    {
        Case c { "missing extra authority file", {}, {} };
        c.settings.ca_file = "/nonexistent/ca.pem";
        cases.push_back(c);
    }
    {
        Case c { "extra authority file without certificates", {}, {} };
        // This file exists but holds no certificate, so it takes another path than the missing
        // file: reading it works and finding an authority in it does not.
        c.settings.ca_file = std::string(TOVALK_FIXTURES_DIR) + "/https/server.py";
        cases.push_back(c);
    }
    {
        Case c { "zero total time-out", {}, {} };
        // libcurl takes a time-out of 0 as no limit at all, so passing it on would turn the
        // shortest limit into an endless wait.
        c.options.total_timeout = 0ms;
        cases.push_back(c);
    }
    {
        Case c { "no URL allowed in a chain", {}, {} };
        // The first URL counts towards the limit, so 0 would forbid even the original request.
        c.options.redirects.max_urls = 0;
        cases.push_back(c);
    }
    for (const auto& c : cases) {
        const auto client = Client::create(c.options, c.settings);
        ASSERT_FALSE(client) << c.name;
        // The options are refused at creation, before any request. The test asks for some message
        // but leaves its wording open.
        EXPECT_FALSE(client.error().message.empty()) << c.name;
    }
}

} // namespace
