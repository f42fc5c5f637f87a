// The session documents against the real cores: for every server form the link parser accepts,
// in every routing mode, the document the session start builds (the local bridge included) is
// checked by the core that runs it. The documents come from share links through the product's
// own parser and builders; nothing here is written by hand.
//
// Two gaps of the real builds are checked around, each only after making sure it is the one
// thing the core refused:
// - Xray 25.9 has no TUN inbound (it came in 26.1.23), so the whole-system document is checked
//   once more without its inbound;
// - the sing-box build has no uTLS, which a REALITY outbound needs, so a REALITY document is
//   checked once more without the outbound's "reality" and "utls" (the real Xray checks those,
//   in the whole-system document and in the probe and bridge documents).

#include "connection/tunnel_config.h"
#include "platform/settings.h"
#include "subscription/share_links.h"
#include "support/link_forms.h"
#include "support/real_cores.h"
#include "support/temp_dir.h"
#include "targets/target_translation.h"
#include "transport/bridge.h"
#include "transport/xray_outbound.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace connection {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using targets::RoutingMode;
using testing_support::CoreRun;

const fs::path OWN_EXECUTABLE = "/Applications/Tovalk VPN.app/Contents/MacOS/tovalk-vpn";
const std::string BRIDGE_PATH = "/Applications/Tovalk VPN.app/Contents/Resources/resources/macos/xray";

json outbound_of(const link_forms::Form& form)
{
    auto parsed = subscription::parse_servers_with_skips(form.link);
    EXPECT_TRUE(parsed.has_value() && parsed->servers.size() == 1 && parsed->skipped == 0)
        << form.name << ": the parser refused " << form.link;
    return parsed && !parsed->servers.empty() ? parsed->servers.front().outbound : json();
}

class RealCoreSessionDocuments : public testing::Test {
protected:
    void SetUp() override
    {
        TOVALK_REQUIRE_REAL_CORES(m_cores);
        // One target of every kind: bundles (one with a space, brackets and Cyrillic letters, one in
        // a subfolder), a program, a program reached through a link, and the Codex tool.
        for (const char* folder : { "Applications/Safari.app", "Applications/Моя программа (2).app",
                 "Applications/Utilities/Terminal.app", "usr/local/bin" })
            fs::create_directories(m_root.path() / folder);
        std::ofstream(m_root.path() / "usr/local/bin/tool") << "#!/bin/sh\n";
        fs::create_symlink("tool", m_root.path() / "usr/local/bin/tool-link");
    }

    targets::TargetPatterns patterns(RoutingMode mode)
    {
        const std::vector<std::string> selection = { "/Applications/Safari.app", "/Applications/Моя программа (2).app",
            "/Applications/Utilities/Terminal.app", "process-file:///usr/local/bin/tool",
            "process-file:///usr/local/bin/tool-link", "process-path://codex" };
        auto translated = targets::translate_targets(mode, selection, m_root.path(), OWN_EXECUTABLE);
        EXPECT_TRUE(translated.has_value()) << (translated ? "" : translated.error().message);
        return translated.value_or(targets::TargetPatterns {});
    }

    fs::path write(const std::string& name, const json& document)
    {
        const fs::path file = m_root.path() / (name + ".json");
        testing_support::write_document(file, document);
        return file;
    }

    // sing-box check of `document`; a REALITY outbound may fail only for the missing uTLS, and
    // then the rest of the document must pass.
    void expect_sing_box_accepts(const std::string& name, json document)
    {
        const CoreRun whole = testing_support::sing_box_check(m_cores, write(name, document));
        json& tls = document["outbounds"][0]["tls"];
        const bool reality = tls.is_object() && tls.contains("reality");
        if (!reality) {
            EXPECT_TRUE(whole.passed()) << name << ": " << whole << document.dump(2);
            return;
        }
        if (whole.passed())
            return; // a build with uTLS
        EXPECT_EQ(whole.code, 1) << name << ": " << whole;
        EXPECT_NE(whole.output.find(testing_support::SING_BOX_NO_UTLS), std::string::npos) << name << ": " << whole;
        tls.erase("reality");
        tls.erase("utls");
        const CoreRun rest = testing_support::sing_box_check(m_cores, write(name + "-without-reality", document));
        EXPECT_TRUE(rest.passed()) << name << " without reality: " << rest << document.dump(2);
    }

    testing_support::RealCores m_cores;
    tests::TempDir m_root;
};

TEST_F(RealCoreSessionDocuments, EveryVlessFormInTheWholeSystemPassesXray)
{
    for (const std::string host : { "vpn.example.net", "203.0.113.10" }) {
        for (const auto& form : link_forms::vless_forms(host)) {
            const std::string name = form.name + "-" + host;
            SCOPED_TRACE(name + ": " + form.link);
            const json outbound = outbound_of(form);
            ASSERT_TRUE(uses_xray_system(RoutingMode::System, outbound));
            auto document = xray_system_config(outbound);
            ASSERT_TRUE(document.has_value()) << document.error();

            // An Xray that knows the TUN inbound takes the whole document; 25.9 must stop at the
            // inbound and nowhere else.
            const CoreRun whole = testing_support::xray_test(m_cores, write(name, *document));
            if (!whole.passed()) {
                EXPECT_NE(whole.output.find(testing_support::XRAY_NO_TUN), std::string::npos) << whole;
                EXPECT_NE(whole.output.find("tun-in"), std::string::npos) << whole;
            }

            document->erase("inbounds");
            const CoreRun rest = testing_support::xray_test(m_cores, write(name + "-without-tun", *document));
            EXPECT_TRUE(rest.passed()) << rest << document->dump(2);
        }
    }
}

TEST_F(RealCoreSessionDocuments, EveryServerFormInEveryModePassesSingBox)
{
    const std::string doh = platform::default_settings().doh_server_name;
    std::vector<link_forms::Form> forms = link_forms::vless_forms();
    for (auto& form : link_forms::vless_forms("203.0.113.10"))
        forms.push_back({ form.name + "-ip", form.link });
    for (auto& form : link_forms::hysteria2_forms())
        forms.push_back(form);
    for (auto& form : link_forms::hysteria2_forms("198.51.100.7"))
        forms.push_back({ form.name + "-ip", form.link });

    for (const auto& form : forms) {
        const json outbound = outbound_of(form);
        // The bridge resolves a host name before it starts; the test machine resolves nothing
        // outside, so XHTTP servers are taken by their IP address.
        if (transport::is_xhttp(outbound) && !transport::is_ip_literal(outbound.at("server").get<std::string>()))
            continue;
        for (const RoutingMode mode : { RoutingMode::Selected, RoutingMode::Bypass, RoutingMode::System }) {
            if (uses_xray_system(mode, outbound))
                continue; // the test above
            const std::string name = form.name + "-" + std::string(targets::routing_mode_name(mode));
            SCOPED_TRACE(name + ": " + form.link);
            base::Result<json> document = base::fail(base::ErrorKind::internal, "not built");
            if (transport::is_xhttp(outbound)) {
                // The session's own bridge: a free port and a fresh password, the server's Xray
                // outbound behind it (its document is checked with the bridge's own tests).
                auto bridge = transport::prepare_bridge(outbound);
                ASSERT_TRUE(bridge.has_value()) << bridge.error();
                document = split_config(bridge->outbound, mode, patterns(mode), BRIDGE_PATH, doh);
            } else {
                document = split_config(outbound, mode, patterns(mode), std::nullopt, doh);
            }
            ASSERT_TRUE(document.has_value()) << document.error();
            expect_sing_box_accepts(name, *document);
        }
    }
}

} // namespace
} // namespace connection
