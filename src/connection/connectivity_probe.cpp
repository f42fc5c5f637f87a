#include "connection/connectivity_probe.h"

#include "platform/http.h"

#include <string>
#include <thread>

namespace connection {

namespace {

// True only for a response whose status is 204. A captive portal's redirect
// or page, a time-out and a refused connection all count as no answer.
bool answered_204(const platform::http::Client& client, const std::string& endpoint)
{
    if (endpoint.empty())
        return false;
    auto head = client.get_head(endpoint);
    return head && head->status == 204;
}

} // namespace

base::Result<ProbeResult> probe_connectivity(const platform::Settings& settings)
{
    platform::http::ClientOptions options;
    options.connect_timeout = PROBE_CONNECT_TIMEOUT;
    options.total_timeout = PROBE_TOTAL_TIMEOUT;
    options.redirects = platform::http::RedirectPolicy::none();
    options.user_agent = std::string(PROBE_USER_AGENT);
    auto client = platform::http::Client::create(std::move(options), settings);
    if (!client)
        return base::fail_because(base::ErrorKind::system, std::string(PROBE_NOT_PREPARED_MESSAGE), client.error());

    const std::vector<std::string>& endpoints = settings.connectivity_endpoints;
    std::string first = endpoints.size() > 0 ? endpoints[0] : std::string();
    std::string second = endpoints.size() > 1 ? endpoints[1] : std::string();

    // Both requests are in flight at once: the second on a thread of its own,
    // the first on this one. The probe takes as long as the slower of the two.
    ProbeResult result;
    {
        std::jthread other([&] { result.second = answered_204(*client, second); });
        result.first = answered_204(*client, first);
    }
    return result;
}

} // namespace connection
