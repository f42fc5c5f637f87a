#pragma once

// One installation for the subscription commands: a temporary data folder,
// the stand-in controller script (steered to report the tunnel up or down),
// and the loopback HTTPS server whose certificate authority the settings
// trust. Commands go through the application's real dispatcher.

#include "fixtures/https/loopback_server.h"
#include "platform/app.h"
#include "subscription/store.h"
#include "support/command_call.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace tests {

class ImportWorld : public testing::Test {
public:
    static void SetUpTestSuite() { s_server = new testing_support::LoopbackServer(); }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }

    void SetUp() override
    {
        const auto macos = m_root.path() / "resources" / "resources" / "macos";
        std::filesystem::create_directories(macos);
        std::filesystem::copy_file(
            std::filesystem::path(TOVALK_FIXTURES_DIR) / "controller" / "macos-vpn.sh", macos / "macos-vpn.sh");
        std::ofstream(macos / "xray").put('\n');
        std::ofstream(macos / "sing-box").put('\n');

        platform::Settings settings = platform::default_settings();
        settings.resource_dir = m_root.path() / "resources";
        settings.data_dir = m_root.path() / "data";
        settings.local_data_dir = m_root.path() / "local";
        settings.ca_file = s_server->ca_file();
        platform::Builder builder(settings);
        manage(builder);
        m_app = std::make_unique<platform::App>(builder.build());
        tunnel(false);
    }

    // Registers the managed state a suite's commands need.
    virtual void manage(platform::Builder&) { }

    const testing_support::LoopbackServer& server() const { return *s_server; }
    platform::AppHandle app() const { return m_app->handle(); }

    // Calls a command by name through the dispatcher and waits for its answer.
    Answer call(const std::string& command, nlohmann::json args = nlohmann::json::object()) const
    {
        return start(command, std::move(args)).get();
    }

    // Calls a command and returns at once; the answer arrives later.
    std::future<Answer> start(const std::string& command, nlohmann::json args = nlohmann::json::object()) const
    {
        return start_command(app(), command, std::move(args));
    }

    // A link the validation accepts that reaches the loopback server: a host
    // name, since addresses such as 127.0.0.1 are refused as local.
    std::string link(const std::string& path) const { return s_server->localhost_url(path); }

    Answer import(const std::string& path) const
    {
        return call("import_subscription", { { "subscriptionUrl", link(path) } });
    }

    // Has the stand-in controller report the tunnel up or down from now on.
    void tunnel(bool up) const
    {
        const auto dir = m_root.path() / "local" / "runtime";
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "fake-controller.json")
            << nlohmann::json { { "status", { { "exit", up ? 0 : 3 } } } }.dump();
    }

    std::filesystem::path stored_path() const { return *subscription::storage_path(app()); }

    // The stored file's bytes; nullopt when there is none.
    std::optional<std::string> stored_bytes() const
    {
        std::ifstream in(stored_path(), std::ios::binary);
        if (!in)
            return std::nullopt;
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    nlohmann::json stored_json() const { return nlohmann::json::parse(stored_bytes().value_or("null")); }

    void write_stored_bytes(const std::string& bytes) const
    {
        std::filesystem::create_directories(stored_path().parent_path());
        std::ofstream(stored_path(), std::ios::binary | std::ios::trunc) << bytes;
    }

    // Calls a command that must fail with `message`, and checks that the
    // stored file is byte for byte what it was.
    void expect_refused(const std::string& command, const nlohmann::json& args, const std::string& message) const
    {
        const auto before = stored_bytes();
        const Answer answer = call(command, args);
        EXPECT_FALSE(answer.ok) << command << " " << args.dump() << ": " << answer;
        EXPECT_EQ(answer.message(), message) << command << " " << args.dump();
        EXPECT_EQ(stored_bytes(), before) << command << " " << args.dump();
    }

private:
    static inline testing_support::LoopbackServer* s_server = nullptr;
    TempDir m_root;
    std::unique_ptr<platform::App> m_app;
};

} // namespace tests
