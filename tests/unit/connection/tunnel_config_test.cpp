// The session documents. Every server shape the link parser accepts, in every routing mode, with
// and without the local bridge, is compared as parsed JSON with a reviewed golden document under
// golden/. After an intended change of the documents, run this suite once with
// TOVALK_WRITE_GOLDEN=1 to rewrite the files, and review the difference before committing it.

#include "base/json.h"
#include "connection/tunnel_config.h"
#include "platform/settings.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"
#include "targets/target_translation.h"
#include "transport/xray_outbound.h"
#include "unit/subscription/sample_links.h"
#include "unit/transport/stored_outbound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace connection {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tests::stored_outbound;

const fs::path GOLDEN = fs::path(TOVALK_SOURCE_DIR) / "tests/unit/connection/golden";
const std::string TEST_UUID = sample_links::TEST_UUID;
// This path is not created under the temporary root. It is expected in the rules as an anchored
// pattern with the dot escaped and the space kept.
const fs::path OWN_EXECUTABLE = "/Applications/Tovalk VPN.app/Contents/MacOS/tovalk-vpn";
const std::string BRIDGE_PATH = "/Applications/Tovalk VPN.app/Contents/Resources/resources/macos/xray";

// The outbound that leads to a bridge, as prepare_bridge makes it, with a fixed port and password
// so that the documents stay the same from run to run.
const json BRIDGE_OUTBOUND
    = { { "type", "socks" }, { "tag", "selected-app-vpn" }, { "server", "127.0.0.1" }, { "server_port", 49152 },
          { "version", "5" }, { "username", "tovalk" }, { "password", "0f8fad5b-d9cb-469f-a165-70867728950e" } };

// The name is the first part of the golden file names, so renaming a sample means renaming its
// files too.
struct Server {
    const char* name;
    std::string link;
};

// Other tests pick samples by position: 0 for a plain VLESS server, 3 for one that needs the
// bridge and 4 for Hysteria2. Add new samples at the end.
const Server SAMPLE_SERVERS[] = {
    { "reality-tcp",
        "vless://" + TEST_UUID
            + "@de1.example.net:443?security=reality&sni=www.example.com&pbk=PUBKEY"
              "&sid=ab12&flow=xtls-rprx-vision&fp=firefox#DE" },
    { "reality-tcp-ip",
        "vless://" + TEST_UUID + "@203.0.113.10:443?security=reality&sni=www.example.com&pbk=PUBKEY#IP" },
    { "reality-xhttp",
        "vless://" + TEST_UUID
            + "@nl1.example.net:443?security=reality&type=xhttp&sni=www.example.org"
              "&pbk=PUBKEY2&mode=stream-one&path=%2Fstream#NL" },
    { "tls-xhttp",
        "vless://" + TEST_UUID
            + "@cdn.example.net:8443?security=tls&type=xhttp&sni=cdn.example.net"
              "&alpn=h2%2Chttp%2F1.1&mode=packet-up&path=%2Fapi&host=cdn.example.net"
              "&extra=%7B%22scMaxEachPostBytes%22%3A1000000%7D#CDN" },
    { "hysteria2", "hy2://secret@hy.example.net:8443/?sni=hy.example.net&obfs=salamander&obfs-password=pw#HY" },
};

// A missing or broken file is recorded as a failure and null is returned, so the caller's
// comparison still runs and prints the document that was built.
json read_golden(const fs::path& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = base::parse_json(text.str());
    if (!parsed)
        ADD_FAILURE() << file << " is missing or not JSON";
    return parsed.value_or(json());
}

// Gives each test a temporary directory that stands in for the file system root. The selected
// paths are found beneath it, but the patterns come out without that prefix, so the golden files
// do not depend on the directory's name.
class SessionDocuments : public testing::Test {
protected:
    void SetUp() override
    {
        // The folders are relative because joining an absolute path would replace the root. The
        // second application has Cyrillic letters, spaces, parentheses and a digit in its name, to
        // exercise the escaping in the patterns.
        for (const char* folder : { "Applications/Safari.app", "Applications/Моя программа (2).app", "usr/local/bin" })
            fs::create_directories(m_root.path() / folder);
        // The unnamed stream is destroyed at the end of the statement, so the file is written and
        // closed before a test looks for it.
        std::ofstream(m_root.path() / "usr/local/bin/tool") << "#!/bin/sh\n";
    }

    targets::TargetPatterns patterns(targets::RoutingMode mode)
    {
        // One selection covers two application bundles, one program file and one named process,
        // which expands to four patterns. The counts expected in the rule lists below depend on
        // it.
        const std::vector<std::string> selection = { "/Applications/Safari.app", "/Applications/Моя программа (2).app",
            "process-file:///usr/local/bin/tool", "process-path://codex" };
        auto translated = targets::translate_targets(mode, selection, m_root.path(), OWN_EXECUTABLE);
        // An ASSERT cannot be used in a function that returns a value, so a failed translation is
        // recorded and the test goes on with empty patterns.
        EXPECT_THAT(translated, HasValue());
        return translated.value_or(targets::TargetPatterns {});
    }

    // What the session start builds for one server in one mode (configuration choice included).
    base::Result<json> document(const json& server, targets::RoutingMode mode)
    {
        // Taken from the default settings, so a changed default shows up as a difference in the
        // golden files of the split documents.
        const std::string doh = platform::default_settings().doh_server_name;
        // This check has to come first: in System mode a VLESS server with the xhttp transport is
        // run by Xray directly and needs no bridge.
        if (uses_xray_system(mode, server))
            return xray_system_config(server);
        // The document then holds the outbound to the bridge in place of the server. The bridge's
        // path is passed for the rule that sends that process direct; in Bypass mode its traffic
        // would otherwise reach the final outbound, which leads back into the bridge.
        if (transport::is_xhttp(server))
            return split_config(BRIDGE_OUTBOUND, mode, patterns(mode), BRIDGE_PATH, doh);
        return split_config(server, mode, patterns(mode), std::nullopt, doh);
    }

    tests::TempDir m_root;
};

TEST_F(SessionDocuments, MatchTheReviewedGoldenFiles)
{
    // Only the presence of the variable counts, so any value, even 0, turns rewriting on.
    const bool rewrite = std::getenv("TOVALK_WRITE_GOLDEN") != nullptr;
    std::vector<std::string> expected_files;
    for (const Server& server : SAMPLE_SERVERS) {
        const json outbound = stored_outbound(server.link);
        for (const targets::RoutingMode mode :
            { targets::RoutingMode::System, targets::RoutingMode::Selected, targets::RoutingMode::Bypass }) {
            // The suffix repeats the choice made in document(): tls-xhttp ends in -xray in System
            // mode and in -bridge in the other two, while hysteria2 has no suffix. If that choice
            // changes, the expected name changes too, and the old file is reported as belonging to
            // no case.
            const std::string name = std::string(server.name) + "-" + std::string(targets::routing_mode_name(mode))
                + (uses_xray_system(mode, outbound)     ? "-xray"
                        : transport::is_xhttp(outbound) ? "-bridge"
                                                        : "")
                + ".json";
            expected_files.push_back(name);
            const auto built = document(outbound, mode);
            ASSERT_THAT(built, HasValue()) << name;
            // The stream closes at the end of this statement, so the comparison below already
            // reads the new file and also checks that the document survives being written and
            // parsed.
            if (rewrite)
                std::ofstream(GOLDEN / name) << built->dump(2) << '\n';
            EXPECT_EQ(*built, read_golden(GOLDEN / name)) << name << "\n" << built->dump(2);
        }
    }
    // A golden file that no case reads any more would only mislead a reader.
    for (const auto& entry : fs::directory_iterator(GOLDEN))
        EXPECT_NE(std::ranges::find(expected_files, entry.path().filename().string()), expected_files.end())
            << entry.path().filename() << " belongs to no case";
}

// The rule lists of the golden documents, front to back, in a form a reader can check against the
// routing table at a glance.
std::vector<std::string> rule_summary(const json& document)
{
    std::vector<std::string> summary;
    for (const json& rule : document.at("route").at("rules")) {
        // The process fields are tested before the action because pattern rules carry an action as
        // well. Asking for the action first would print "route" for them and hide the count and
        // the outbound.
        if (rule.contains("process_path"))
            summary.push_back("bridge -> " + rule.at("outbound").get<std::string>());
        else if (rule.contains("process_path_regex"))
            summary.push_back(std::to_string(rule.at("process_path_regex").size()) + " patterns -> "
                + rule.at("outbound").get<std::string>());
        else
            summary.push_back(rule.at("action").get<std::string>());
    }
    summary.push_back("final " + document.at("route").at("final").get<std::string>());
    // The secure server is the second DNS entry. A missing detour is shown as "none", which keeps
    // it apart from a detour named "direct".
    const json& secure = document.at("dns").at("servers").at(1);
    summary.push_back("dns detour " + secure.value("detour", std::string("none")));
    return summary;
}

TEST_F(SessionDocuments, RuleListsFollowTheModeAndTheBridge)
{
    using Summary = std::vector<std::string>;
    // The first server goes into the document as it is, the second through the bridge, so the
    // pairs of cases below differ just by the leading bridge rule.
    const json hysteria2 = stored_outbound(SAMPLE_SERVERS[4].link);
    const json xhttp = stored_outbound(SAMPLE_SERVERS[3].link);
    const struct {
        const char* name;
        json server;
        targets::RoutingMode mode;
        // The order is part of the expectation. In Bypass mode the eight patterns of Selected
        // split into 1 + 7: the client itself goes to the tunnel ahead of the DNS rules, the
        // chosen programs go direct after them. The DNS detour is the tunnel where the final
        // outbound is the tunnel, and absent where it is direct.
        Summary wanted;
    } cases[] = {
        // Selected: two applications, the program and its canonical path (one here), four Codex
        // patterns and the client itself.
        { "selected", hysteria2, targets::RoutingMode::Selected,
            { "sniff", "hijack-dns", "8 patterns -> selected-app-vpn", "final direct", "dns detour none" } },
        { "selected with bridge", xhttp, targets::RoutingMode::Selected,
            { "bridge -> direct", "sniff", "hijack-dns", "8 patterns -> selected-app-vpn", "final direct",
                "dns detour none" } },
        { "bypass", hysteria2, targets::RoutingMode::Bypass,
            { "1 patterns -> selected-app-vpn", "sniff", "hijack-dns", "7 patterns -> direct", "final selected-app-vpn",
                "dns detour selected-app-vpn" } },
        { "bypass with bridge", xhttp, targets::RoutingMode::Bypass,
            { "bridge -> direct", "1 patterns -> selected-app-vpn", "sniff", "hijack-dns", "7 patterns -> direct",
                "final selected-app-vpn", "dns detour selected-app-vpn" } },
        { "system on sing-box", hysteria2, targets::RoutingMode::System,
            { "1 patterns -> selected-app-vpn", "sniff", "hijack-dns", "final selected-app-vpn",
                "dns detour selected-app-vpn" } },
    };
    for (const auto& c : cases) {
        const auto built = document(c.server, c.mode);
        ASSERT_THAT(built, HasValue()) << c.name;
        EXPECT_EQ(rule_summary(*built), c.wanted) << c.name;
    }
}

TEST_F(SessionDocuments, TheOwnExecutableRuleLeadsInBypassAndThePatternsAreSortedOnce)
{
    const json hysteria2 = stored_outbound(SAMPLE_SERVERS[4].link);
    const std::string doh = "dns.example.test";
    targets::TargetPatterns targets = patterns(targets::RoutingMode::Bypass);
    // A pattern given twice, and an application pattern equal to a process pattern, appear once.
    targets.process_patterns.push_back(targets.process_patterns.front());
    // This is the pattern the first selected application already yields. With the repeated one
    // above, nine patterns go in and seven must come out.
    targets.process_patterns.push_back(R"(^/Applications/Safari\.app/Contents/.*$)");
    const auto built = split_config(hysteria2, targets::RoutingMode::Bypass, targets, std::nullopt, doh);
    ASSERT_THAT(built, HasValue());
    const json& rules = built->at("route").at("rules");
    EXPECT_EQ(rules.at(0),
        json({ { "process_path_regex", { R"(^/Applications/Tovalk VPN\.app/Contents/MacOS/tovalk-vpn$)" } },
            { "action", "route" }, { "outbound", "selected-app-vpn" } }));
    // The order is by bytes: S (0x53) comes before the first byte of the Cyrillic letter (0xD0),
    // the capital C of Caskroom before the b of bin, and $ (0x24) before - (0x2D), which puts
    // codex ahead of codex-code-mode-host.
    const json wanted_patterns = {
        R"(^/Applications/Safari\.app/Contents/.*$)",
        R"(^/Applications/Моя программа \(2\)\.app/Contents/.*$)",
        "^/opt/homebrew/Caskroom/codex/[^/]+/bin/codex$",
        "^/opt/homebrew/Caskroom/codex/[^/]+/bin/codex-code-mode-host$",
        "^/opt/homebrew/bin/codex$",
        "^/usr/local/bin/codex$",
        R"(^/usr/local/bin/tool$)",
    };
    // Index 3 follows the client's own rule, sniff and hijack-dns. A rule added before them shifts
    // it.
    EXPECT_EQ(rules.at(3).at("process_path_regex"), wanted_patterns);
    EXPECT_EQ(built->at("dns").at("servers").at(1).at("tls").at("server_name"), doh);
}

TEST(BaseConfig, ReplacesAnEarlierDomainResolverOfTheOutbound)
{
    const json outbound = { { "type", "direct" }, { "tag", "selected-app-vpn" },
        { "domain_resolver", { { "server", "other" }, { "strategy", "prefer_ipv6" } } } };
    const json document = base_config(outbound, "dns.example.test");
    // The whole outbound is compared: type and tag must survive, and the resolver must be
    // replaced, not merged, so nothing of the earlier server or strategy may remain.
    EXPECT_EQ(document.at("outbounds").at(0),
        json({ { "type", "direct" }, { "tag", "selected-app-vpn" },
            { "domain_resolver", { { "server", "bootstrap" }, { "strategy", "ipv4_only" } } } }));
}

TEST(SecureDnsDetour, TouchesOnlyTheFirstSecureServer)
{
    json document = base_config(json::object(), "dns.example.test");
    // Refers to the array inside the document, so changes made through the document are visible
    // here without fetching it again.
    json& servers = document["dns"]["servers"];
    // The base document has two DNS servers, so this one lands at index 2. It has the same tag as
    // the secure server at index 1, which shows that the search stops at the first match.
    servers.push_back({ { "tag", "secure-vpn-dns" }, { "detour", "keep" } });
    ASSERT_THAT(set_secure_dns_detour(document, "direct"), HasValue());
    EXPECT_EQ(servers.at(1).at("detour"), "direct");
    EXPECT_EQ(servers.at(2).at("detour"), "keep");
    ASSERT_THAT(set_secure_dns_detour(document, std::nullopt), HasValue());
    // No value means the key is erased, not set to null.
    EXPECT_FALSE(servers.at(1).contains("detour"));
    EXPECT_EQ(servers.at(2).at("detour"), "keep");
    // Removing a detour that is already gone is no failure.
    EXPECT_THAT(set_secure_dns_detour(document, std::nullopt), HasValue());
}

TEST(SecureDnsDetour, RefusesDocumentsWithoutTheSecureServer)
{
    // In the first three documents there is no server array: it is missing, an object takes its
    // place, or dns itself is an array. The last two have an array without a match; its odd
    // entries, a bare string and a tag that is a list, must be passed over without an exception.
    const struct {
        const char* document;
        std::string message;
    } cases[] = {
        { R"({})", "В конфигурации отсутствуют DNS-серверы" },
        { R"({"dns": {"servers": {"tag": "secure-vpn-dns"}}})", "В конфигурации отсутствуют DNS-серверы" },
        { R"({"dns": []})", "В конфигурации отсутствуют DNS-серверы" },
        { R"({"dns": {"servers": []}})", "Не найден защищённый DNS" },
        { R"({"dns": {"servers": [{"tag": "bootstrap"}, "secure-vpn-dns", {"tag": ["secure-vpn-dns"]}]}})",
            "Не найден защищённый DNS" },
    };
    for (const auto& c : cases) {
        json document = json::parse(c.document);
        EXPECT_THAT(set_secure_dns_detour(document, "selected-app-vpn"), HasError(c.message)) << c.document;
        // The function edits its argument in place, so the document is compared with a fresh parse
        // of the same text.
        EXPECT_EQ(document, json::parse(c.document)) << "a refusal changed the document";
    }
}

TEST(XraySystemConfig, TakesVlessServersOnlyAndLooksTheirNameUpOutsideTheTunnel)
{
    const json hysteria2 = stored_outbound(SAMPLE_SERVERS[4].link);
    EXPECT_THAT(xray_system_config(hysteria2), HasError("Для этого подключения требуется другое ядро"));

    json incomplete = stored_outbound(SAMPLE_SERVERS[0].link);
    // An empty server name must be refused with a message that tells the user what to do, even
    // though the rest of the outbound is complete.
    incomplete["server"] = "";
    EXPECT_THAT(xray_system_config(incomplete), HasError("Профиль подключения неполный. Обновите подписку."));

    // A server given by name has to be looked up before there is a connection to it, which takes
    // one more DNS entry: three instead of two. Bare IPv4 and IPv6 addresses need none. The
    // bracketed form is not taken as an address and gets the entry like a name.
    const struct {
        const char* server;
        std::size_t dns_servers;
    } cases[] = { { "de1.example.net", 3 }, { "203.0.113.10", 2 }, { "2001:db8::10", 2 }, { "[2001:db8::10]", 3 } };
    for (const auto& c : cases) {
        json outbound = stored_outbound(SAMPLE_SERVERS[0].link);
        outbound["server"] = c.server;
        const auto document = xray_system_config(outbound);
        ASSERT_THAT(document, HasValue()) << c.server;
        const json& servers = document->at("dns").at("servers");
        EXPECT_EQ(servers.size(), c.dns_servers) << c.server;
        if (c.dns_servers == 3) {
            // The extra entry comes first and is limited to the server's name. In Xray "full:"
            // matches the exact name, so full:de1.example.net does not cover its subdomains.
            EXPECT_EQ(servers.at(0).at("domains"), json({ std::string("full:") + c.server })) << c.server;
        }
    }
}

TEST(ConfigurationChoice, XrayRunsTheSystemModeForVlessOnly)
{
    // Both conditions must hold: System mode and a type that is the string "vless". The transport
    // plays no part, and a type of another JSON kind, such as a list, has to give false and not
    // throw.
    const struct {
        targets::RoutingMode mode;
        const char* outbound;
        bool xray;
    } cases[] = {
        { targets::RoutingMode::System, R"({"type": "vless"})", true },
        { targets::RoutingMode::System, R"({"type": "vless", "transport": {"type": "xhttp"}})", true },
        { targets::RoutingMode::System, R"({"type": "hysteria2"})", false },
        { targets::RoutingMode::System, R"({"type": ["vless"]})", false },
        { targets::RoutingMode::Selected, R"({"type": "vless"})", false },
        { targets::RoutingMode::Bypass, R"({"type": "vless"})", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(uses_xray_system(c.mode, json::parse(c.outbound)), c.xray) << c.outbound;
}

} // namespace
} // namespace connection
