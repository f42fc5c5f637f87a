#pragma once

// One installation for the update commands: the loopback HTTPS server serves
// manifests and packages, the channel's key is made by the minisign tool, and
// commands go through the application's real dispatcher.

#include "fixtures/https/loopback_server.h"
#include "platform/app.h"
#include "platform/update_restart.h"
#include "support/command_call.h"
#include "support/minisign_tool.h"
#include "support/temp_dir.h"
#include "updates/channel.h"
#include "updates/state.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tests {

class UpdatesWorld : public MinisignSuite {
public:
    static void SetUpTestSuite()
    {
        MinisignSuite::SetUpTestSuite();
        s_server = new testing_support::LoopbackServer();
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
        MinisignSuite::TearDownTestSuite();
    }

    void SetUp() override { use_endpoints({ manifest_url("manifest") }); }

    // Builds the application with these endpoints and the release key.
    void use_endpoints(std::vector<std::string> endpoints, std::optional<std::string> pubkey = std::nullopt)
    {
        platform::Settings settings = platform::default_settings();
        settings.data_dir = m_root.path() / "data";
        settings.local_data_dir = m_root.path() / "local";
        settings.ca_file = s_server->ca_file();
        settings.updater.endpoints = std::move(endpoints);
        settings.updater.pubkey = pubkey.value_or(s_key->public_setting());
        customise(settings);
        m_app = std::make_unique<platform::App>(platform::Builder(settings)
                .manage(platform::updater::Component { { "--dev-host" } })
                .manage(updates::Updates {})
                .build());
    }

    // Lets a suite change the settings before the application is built.
    virtual void customise(platform::Settings&) { }

    const testing_support::LoopbackServer& server() const { return *s_server; }
    platform::AppHandle app() const { return m_app->handle(); }
    const std::filesystem::path& root() const { return m_root.path(); }

    Answer call(const std::string& command) const { return start(command).get(); }

    std::future<Answer> start(const std::string& command) const { return start_command(app(), command); }

    nlohmann::json status() const { return call("update_status").value; }

    // Waits until the view satisfies `ready`; false after `limit`.
    bool wait_status(const std::function<bool(const nlohmann::json&)>& ready,
        std::chrono::milliseconds limit = std::chrono::seconds(20)) const
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (ready(status()))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // File names on the shared server are per test.
    std::string unique(const std::string& name) const
    {
        return std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + name;
    }
    std::string manifest_url(const std::string& name) const { return s_server->url("/files/" + unique(name)); }

    // Serves a manifest for `version` whose download is `package_url`, signed over `package`.
    void serve_manifest(const std::string& name, const std::string& version, const std::string& package_url,
        const std::string& package, nlohmann::json extra = nlohmann::json::object()) const
    {
        nlohmann::json manifest = { { "version", version },
            { "platforms",
                { { "darwin-aarch64-app",
                    { { "url", package_url },
                        { "signature",
                            MinisignTool::base64(
                                s_key->sign(package, updates::release_comment(without_v(version)))) } } } } } };
        manifest.update(extra);
        s_server->put_file(unique(name), manifest.dump());
    }

    static std::string without_v(const std::string& version)
    {
        return version.substr(std::min(version.find_first_not_of('v'), version.size()));
    }

    // Releases the bundle folder `bundle` as `version` with the release's own
    // command (scripts/release.sh) and the channel's key, and serves what it
    // made: the package as "package", its manifest as "manifest".
    void release(const std::filesystem::path& bundle, const std::string& version) const
    {
        const auto out = m_root.path() / "release";
        const std::string url = s_server->url("/files/" + unique("package"));
        auto made = base::run(std::string(TOVALK_SOURCE_DIR) + "/scripts/release.sh",
            { bundle.string(), version, s_key->secret_key().string(), out.string(), url });
        ASSERT_TRUE(made && made->status.success()) << (made ? made->standard_error : made.error().message);
        s_server->put_file(unique("package"), MinisignTool::read(out / ("tovalk-vpn-" + version + ".app.tar.gz")));
        s_server->put_file(unique("manifest"), MinisignTool::read(out / "latest.json"));
    }

    // Serves `package` as /files/NAME, its manifest as "manifest", and checks.
    std::string offer_package(const std::string& package, const std::string& route = "/files/") const
    {
        s_server->put_file(unique("package"), package);
        const std::string url = s_server->url(route + unique("package"));
        serve_manifest("manifest", "0.3.0", url, package);
        const Answer checked = call("check_update");
        EXPECT_TRUE(checked.ok) << checked;
        EXPECT_EQ(checked.value.at("phase"), "available") << checked;
        return url;
    }

private:
    static inline testing_support::LoopbackServer* s_server = nullptr;
    TempDir m_root;
    std::unique_ptr<platform::App> m_app;
};

} // namespace tests
