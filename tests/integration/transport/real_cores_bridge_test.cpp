// The local bridge against the real Xray: its document, built by prepare_bridge from every XHTTP
// share link form, passes "xray run -test", and a bridge started with the real Xray carries a
// request from its password-protected SOCKS inbound through real XHTTP servers (REALITY and TLS,
// real_servers.py) to a loopback HTTPS endpoint.

#include "base/process.h"
#include "base/socket.h"
#include "fixtures/https/loopback_server.h"
#include "fixtures/real_servers/real_servers.h"
#include "subscription/share_links.h"
#include "support/link_forms.h"
#include "support/real_cores.h"
#include "support/temp_dir.h"
#include "transport/bridge.h"
#include "transport/xray_outbound.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

namespace transport {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

json outbound_of(const std::string& link)
{
    auto parsed = subscription::parse_servers_with_skips(link);
    EXPECT_TRUE(parsed.has_value() && parsed->servers.size() == 1 && parsed->skipped == 0)
        << "the parser refused " << link;
    return parsed && !parsed->servers.empty() ? parsed->servers.front().outbound : json();
}

bool accepts_connections(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// The status of a GET for `url` through the SOCKS5 proxy at 127.0.0.1:`port` (names resolved by
// the proxy), 0 when no answer came within 10 s.
long get_through_socks(int port, const std::string& user, const std::string& password, const std::string& url,
    const std::filesystem::path& ca_file)
{
    CURL* curl = curl_easy_init();
    const std::string proxy = "socks5h://127.0.0.1:" + std::to_string(port);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, user.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, password.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10'000L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    return status;
}

class RealCoreBridge : public testing::Test {
protected:
    void SetUp() override { TOVALK_REQUIRE_REAL_CORES(m_cores); }

    testing_support::RealCores m_cores;
    tests::TempDir m_dir;
};

TEST_F(RealCoreBridge, EveryXhttpFormGivesADocumentXrayAccepts)
{
    for (const auto& form : link_forms::vless_forms("203.0.113.10")) {
        const json outbound = outbound_of(form.link);
        if (!is_xhttp(outbound))
            continue;
        auto bridge = prepare_bridge(outbound);
        ASSERT_TRUE(bridge.has_value()) << form.name << ": " << bridge.error();
        const auto file = m_dir.path() / (form.name + ".json");
        testing_support::write_document(file, bridge->xray_config);
        const auto run = testing_support::xray_test(m_cores, file);
        EXPECT_TRUE(run.passed()) << form.name << ": " << form.link << "\n" << run << bridge->xray_config.dump(2);
    }
}

TEST_F(RealCoreBridge, CarriesARequestFromItsSocksInboundToTheEndpoint)
{
    testing_support::RealServers servers(m_cores.xray.parent_path());
    testing_support::LoopbackServer endpoint;
    // The bridge's Xray trusts the TLS XHTTP server's authority as the product's cores trust the
    // system's: through the certificate file the TLS library reads.
    ::setenv("SSL_CERT_FILE", servers.ca_file().c_str(), 1);
    for (const std::string name : { "reality-xhttp", "tls-xhttp", "tls-xhttp-h1" }) {
        SCOPED_TRACE(name);
        auto bridge = prepare_bridge(outbound_of(servers.link(name)));
        ASSERT_TRUE(bridge.has_value()) << bridge.error();
        const auto file = m_dir.path() / (name + "-bridge.json");
        testing_support::write_document(file, bridge->xray_config);
        base::ProcessOptions options;
        options.executable = m_cores.xray.string();
        options.args = { "run", "-c", file.string() };
        options.stdout_mode = base::OutputMode::Discard;
        options.stderr_mode = base::OutputMode::Discard;
        auto core = base::Child::spawn(options);
        ASSERT_TRUE(core.has_value()) << core.error();

        const int port = bridge->outbound.at("server_port").get<int>();
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!accepts_connections(port) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        const std::string password = bridge->outbound.at("password");
        EXPECT_EQ(get_through_socks(port, "tovalk", password, endpoint.url("/generate_204"), endpoint.ca_file()), 204);
        // The inbound is the bridge's own: without its password nothing goes through.
        EXPECT_EQ(get_through_socks(port, "tovalk", "wrong", endpoint.url("/generate_204"), endpoint.ca_file()), 0);

        EXPECT_TRUE(core->kill().has_value());
        EXPECT_TRUE(core->wait().has_value());
    }
    ::unsetenv("SSL_CERT_FILE");
}

} // namespace
} // namespace transport
