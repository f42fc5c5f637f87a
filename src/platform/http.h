#pragma once

// The application's HTTPS client, a thin layer over libcurl. A Client holds
// validated options only; every request gets its own transfer, so one client
// may serve several requests on several threads at the same time (the
// connectivity probe sends two at once).
//
// Certificate checks are always on. Settings::ca_file adds certificate
// authorities next to the system's (tests trust their own loopback server that
// way); it never replaces them.

#include "base/result.h"
#include "platform/settings.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::http {

// Which redirects a request follows. A redirect is a 301, 302, 303, 307 or
// 308 answer with a Location; under a policy that follows none, such an
// answer is simply the response.
struct RedirectPolicy {
    // The most URLs one request may visit, the first request included: 1
    // follows no redirect, 5 follows at most four.
    int max_urls = 1;
    // Redirects to anything but "https" are refused.
    bool https_only = true;

    static RedirectPolicy none() { return {}; }
};

// An explicit HTTP proxy, authenticated with basic authentication. When one is
// given it is the only route: the system's proxy settings and its exception
// list are both ignored.
struct Proxy {
    std::string url; // "http://127.0.0.1:PORT"
    std::string user;
    std::string password;
};

struct ClientOptions {
    std::chrono::milliseconds connect_timeout { 10'000 };
    // Covers the whole request: every hop of a redirect chain and the body.
    std::chrono::milliseconds total_timeout { 30'000 };
    RedirectPolicy redirects = RedirectPolicy::none();
    // Without one the request carries no User-Agent header at all.
    std::optional<std::string> user_agent;
    // Without one the platform's default proxy handling applies.
    std::optional<Proxy> proxy;
    // Response headers the caller wants to read, named in lower case; every
    // other header is dropped as it arrives.
    std::vector<std::string> kept_headers;
};

// The head of the final response of a request.
struct Head {
    int status = 0;
    // The announced Content-Length; none for chunked or unannounced bodies.
    std::optional<std::uint64_t> content_length;
    // The kept headers of this response (ClientOptions::kept_headers), names
    // in lower case, values without surrounding blanks, in arrival order.
    std::vector<std::pair<std::string, std::string>> headers;
};

// A whole response of Client::fetch_response.
struct Response {
    Head head;
    std::string body;
};

enum class FailureKind {
    // No response arrived: name resolution, connection, TLS, time-out, proxy
    // or a redirect refused by the policy.
    Send,
    // The response's status is not one the caller accepts.
    Status,
    // The body is bigger than the caller's limit, announced or counted.
    TooLarge,
    // The response began but its body did not arrive completely.
    Interrupted,
    // The caller's stop token asked the request to end.
    Cancelled,
};

struct Failure {
    FailureKind kind;
    // Why, for diagnostics: libcurl's text, a redirect refusal reason, or the
    // caller's own text. Never shown to the user as it is.
    std::string detail;
    // The status of the response, for FailureKind::Status.
    int status = 0;
};

template <class T> using Outcome = std::expected<T, Failure>;

// Tells a request whether to go on reading after a head or a chunk.
enum class Next { Continue, Stop };

// Receives one response as it streams in. on_head is called once for the
// final response, before any byte of its body; on_chunk for each piece of
// body. Returning Next::Stop ends the request successfully without reading
// further; returning a Failure ends it with that failure.
struct Receiver {
    std::function<Outcome<Next>(const Head&)> on_head;
    std::function<Outcome<Next>(std::span<const char>)> on_chunk;
};

// Called as body bytes arrive: the count so far and the announced length.
using Progress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

class Client {
public:
    // Fails with a short text when the options cannot work (an unusable proxy
    // URL, an unreadable extra certificate file, libcurl not starting).
    [[nodiscard]] static base::Result<Client> create(ClientOptions options, const Settings& settings);

    // Sends a GET for `url` and streams the response into `receiver`. Returns
    // the final response's head. Stopping `stop` from another thread ends the
    // request promptly with FailureKind::Cancelled.
    Outcome<Head> get(std::string_view url, const Receiver& receiver, std::stop_token stop = {}) const;

    // Sends a GET and returns as soon as the final head arrives; the body is
    // never read.
    Outcome<Head> get_head(std::string_view url, std::stop_token stop = {}) const;

    // Sends a GET and collects a body of at most `limit` bytes from a 2xx
    // response. A status outside 200 to 299 fails with FailureKind::Status, an
    // announced length above the limit fails before the body is read, and the
    // running total is checked chunk by chunk.
    Outcome<std::string> fetch(
        std::string_view url, std::uint64_t limit, const Progress& progress = {}, std::stop_token stop = {}) const;

    // The same, with the final response's head beside the body.
    Outcome<Response> fetch_response(
        std::string_view url, std::uint64_t limit, const Progress& progress = {}, std::stop_token stop = {}) const;

    const ClientOptions& options() const { return m_options; }

private:
    Client(ClientOptions options, std::shared_ptr<const std::string> ca_bundle);

    ClientOptions m_options;
    // The PEM bundle handed to every transfer; none means libcurl's default.
    std::shared_ptr<const std::string> m_ca_bundle;
};

} // namespace platform::http
