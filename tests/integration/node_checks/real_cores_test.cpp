// Node checks against the real cores: every probe document the product builds from a share link
// passes its real core's own check, and whole runs through the application's dispatcher, its
// supervisors and the real probe cores reach real servers on loopback (real_servers.py). Xray
// reads unknown keys without complaint, so a member of an Xray document is only proven by the
// traffic it carries; each server is also tried with one credential wrong, which must come back
// as "no_response" (the core ran; no connectivity check went through).

#include "fixtures/real_servers/real_servers.h"
#include "node_checks/probe_config.h"
#include "node_world.h"
#include "subscription/share_links.h"
#include "support/link_edit.h"
#include "support/link_forms.h"
#include "support/real_cores.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <map>

namespace tests {
namespace {

using link_edit::named;
using link_edit::with_param;
using link_edit::without_param;
using testing_support::CoreRun;

constexpr std::uint16_t PROBE_PORT = 40000;
constexpr std::string_view PROBE_PASSWORD = "0f8fad5b-d9cb-469f-a165-70867728950e";

nlohmann::json outbound_of(const std::string& link)
{
    auto parsed = subscription::parse_servers_with_skips(link);
    EXPECT_TRUE(parsed.has_value() && parsed->servers.size() == 1 && parsed->skipped == 0)
        << "the parser refused " << link;
    return parsed && !parsed->servers.empty() ? parsed->servers.front().outbound : nlohmann::json();
}

class RealCoreProbeDocuments : public testing::Test {
protected:
    void SetUp() override { TOVALK_REQUIRE_REAL_CORES(m_cores); }

    CoreRun check(const link_forms::Form& form, node_checks::CoreKind wanted)
    {
        auto built = node_checks::config(outbound_of(form.link), PROBE_PORT, PROBE_PASSWORD);
        EXPECT_TRUE(built.has_value()) << (built ? "" : built.error().message);
        if (!built)
            return {};
        EXPECT_EQ(built->kind, wanted);
        const auto file = m_dir.path() / (form.name + ".json");
        testing_support::write_document(file, built->document);
        return built->kind == node_checks::CoreKind::Xray ? testing_support::xray_test(m_cores, file)
                                                          : testing_support::sing_box_check(m_cores, file);
    }

    testing_support::RealCores m_cores;
    TempDir m_dir;
};

TEST_F(RealCoreProbeDocuments, EveryVlessFormPassesXray)
{
    for (const std::string host : { "vpn.example.net", "203.0.113.10" })
        for (const auto& form : link_forms::vless_forms(host)) {
            const CoreRun run = check(form, node_checks::CoreKind::Xray);
            EXPECT_TRUE(run.passed()) << form.name << " on " << host << ": " << form.link << "\n" << run;
        }
}

TEST_F(RealCoreProbeDocuments, EveryHysteria2FormPassesSingBox)
{
    for (const std::string host : { "hy.example.net", "198.51.100.7" })
        for (const auto& form : link_forms::hysteria2_forms(host)) {
            const CoreRun run = check(form, node_checks::CoreKind::SingBox);
            EXPECT_TRUE(run.passed()) << form.name << " on " << host << ": " << form.link << "\n" << run;
        }
}

// One installation whose resource folder holds the real cores, and the real servers, shared by
// the suite's tests. The probe cores trust the servers' authority through SSL_CERT_FILE.
class RealNodeChecks : public NodeWorld {
public:
    static void SetUpTestSuite()
    {
        NodeWorld::SetUpTestSuite();
        const auto cores = testing_support::find_real_cores();
        if (!cores)
            return;
        s_servers = new testing_support::RealServers(cores->xray.parent_path());
        ::setenv("SSL_CERT_FILE", s_servers->ca_file().c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        ::unsetenv("SSL_CERT_FILE");
        delete s_servers;
        s_servers = nullptr;
        NodeWorld::TearDownTestSuite();
    }

    void SetUp() override
    {
        NodeWorld::SetUp();
        TOVALK_REQUIRE_REAL_CORES(m_cores);
        ASSERT_NE(s_servers, nullptr) << "the real servers did not start";
        for (const auto& [name, core] : { std::pair { "xray", m_cores.xray }, { "sing-box", m_cores.sing_box } }) {
            std::filesystem::remove(macos_dir() / name);
            std::filesystem::create_symlink(core, macos_dir() / name);
        }
    }

    const testing_support::RealServers& servers() const { return *s_servers; }

    // Stores these links as the subscription (through the product's parser), runs a whole check
    // and answers each link's name (its fragment) with its result.
    std::map<std::string, nlohmann::json> check(const std::vector<std::string>& links)
    {
        std::string body;
        for (const auto& link : links)
            body += link + "\n";
        auto parsed = subscription::parse_servers_with_skips(body);
        EXPECT_TRUE(parsed.has_value());
        if (!parsed)
            return {};
        EXPECT_EQ(parsed->skipped, 0u);
        std::vector<nlohmann::json> outbounds;
        for (const auto& server : parsed->servers)
            outbounds.push_back(server.outbound);
        store(outbounds);
        const Answer answer = call("check_nodes");
        EXPECT_TRUE(answer.ok) << answer;
        std::map<std::string, nlohmann::json> by_name;
        for (std::size_t i = 0; answer.ok && i < parsed->servers.size(); ++i)
            by_name[parsed->servers[i].name] = answer.value.at("results").at(i);
        return by_name;
    }

private:
    static inline testing_support::RealServers* s_servers = nullptr;
    testing_support::RealCores m_cores;
};

TEST_F(RealNodeChecks, EveryServerAndEveryMemberCarriesTraffic)
{
    std::vector<std::string> links;
    for (const auto& name : testing_support::RealServers::NAMES)
        links.push_back(servers().link(name));
    const std::string vision = servers().link("reality-vision");
    const std::string tcp = servers().link("reality-tcp");
    const std::string reality_xhttp = servers().link("reality-xhttp");
    const std::string tls_xhttp = servers().link("tls-xhttp");
    // Not "randomized": a hello made up at random now and then lacks what REALITY needs, so such
    // a server answers some connections only (the documents with it pass Xray's check above).
    for (const std::string fp : { "firefox", "safari", "ios", "edge", "random" }) {
        links.push_back(named(with_param(vision, "fp", fp), "reality-vision-fp-" + fp));
        links.push_back(named(with_param(tls_xhttp, "fp", fp), "tls-xhttp-fp-" + fp));
    }
    links.push_back(named(without_param(tcp, "sid"), "reality-tcp-no-sid"));
    links.push_back(named(with_param(tcp, "type", "raw"), "reality-tcp-type-raw"));
    for (const auto& mode : link_forms::MODES) {
        links.push_back(named(with_param(reality_xhttp, "mode", mode), "reality-xhttp-mode-" + mode));
        links.push_back(named(with_param(tls_xhttp, "mode", mode), "tls-xhttp-mode-" + mode));
    }
    // Xray's XHTTP server speaks only HTTP/2 when its ALPN is h2, only HTTP/1.1 when it is
    // http/1.1: each link's ALPN goes to the server that speaks it.
    const std::string tls_xhttp_h1 = servers().link("tls-xhttp-h1");
    links.push_back(named(with_param(tls_xhttp, "alpn", "h2%2Chttp%2F1.1"), "tls-xhttp-alpn-h2-http1"));
    links.push_back(named(without_param(tls_xhttp, "alpn"), "tls-xhttp-alpn-none"));
    for (const auto& mode : link_forms::MODES)
        links.push_back(named(with_param(tls_xhttp_h1, "mode", mode), "tls-xhttp-h1-mode-" + mode));
    links.push_back(named(with_param(tls_xhttp, "host", "localhost"), "tls-xhttp-host"));
    for (const auto& [name, extra] : link_forms::EXTRAS) {
        // Uploads a minute apart are what that value asks for: a check cannot finish with it.
        if (name == "scMinPostsIntervalMs-60000")
            continue;
        links.push_back(named(with_param(reality_xhttp, "extra", extra), "reality-xhttp-extra-" + name));
        links.push_back(named(with_param(tls_xhttp, "extra", extra), "tls-xhttp-extra-" + name));
    }
    links.push_back(
        named(link_edit::replaced(servers().link("hysteria2"), "hy2://", "hysteria2://"), "hysteria2-long"));

    const auto results = check(links);
    ASSERT_EQ(results.size(), links.size());
    for (const auto& [name, result] : results) {
        EXPECT_EQ(result.at("state"), "reachable") << name << ": " << result.dump();
        EXPECT_GE(result.at("latencyMs").get<std::uint64_t>(), 1u) << name;
    }
}

TEST_F(RealNodeChecks, EachWrongCredentialComesBackAsNoResponse)
{
    const std::string vision = servers().link("reality-vision");
    const std::string tcp = servers().link("reality-tcp");
    const std::string tls_xhttp = servers().link("tls-xhttp");
    const std::string hy2 = servers().link("hysteria2");
    const std::string obfs = servers().link("hysteria2-obfs");
    const std::string uuid = servers().values().at("uuid");
    const std::string other_uuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
    const std::string closed = ":" + std::to_string(servers().closed_port());
    const std::string hy2_password = servers().values().at("hysteria2_password");

    const std::vector<std::string> links = {
        named(link_edit::replaced(vision, uuid, other_uuid), "wrong-uuid-reality"),
        named(link_edit::replaced(tls_xhttp, uuid, other_uuid), "wrong-uuid-tls-xhttp"),
        named(with_param(tcp, "pbk", link_forms::TEST_PUBLIC_KEY), "wrong-reality-key"),
        named(with_param(tcp, "sid", "ffff"), "wrong-short-id"),
        named(with_param(tcp, "sni", "www.example.com"), "wrong-reality-server-name"),
        named(with_param(servers().link("reality-xhttp"), "path", "%2Fwrong"), "wrong-xhttp-path"),
        // The server's certificate names 127.0.0.1 and localhost only: checks stay on.
        named(with_param(tls_xhttp, "sni", "cdn.example.net"), "tls-name-not-in-certificate"),
        named(link_edit::replaced(hy2, hy2_password, "hy2-wrong"), "wrong-hysteria2-password"),
        named(with_param(obfs, "obfs-password", "obfs-wrong"), "wrong-obfs-password"),
        named(without_param(without_param(obfs, "obfs-password"), "obfs"), "obfs-missing"),
        named(
            link_edit::replaced(tcp, ":" + std::to_string(servers().port("reality-tcp")), closed), "closed-port-vless"),
        named(link_edit::replaced(hy2, ":" + std::to_string(servers().port("hysteria2")), closed),
            "closed-port-hysteria2"),
    };
    const auto results = check(links);
    ASSERT_EQ(results.size(), links.size());
    for (const auto& [name, result] : results) {
        EXPECT_EQ(result.at("state"), "no_response") << name << ": " << result.dump();
        EXPECT_TRUE(result.at("latencyMs").is_null()) << name;
    }
}

} // namespace
} // namespace tests
