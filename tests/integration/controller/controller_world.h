#pragma once

// An installation laid out the way the controller client expects it, in a
// temporary folder whose names carry every character that quoting can break
// (single and double quotes, a backslash, spaces, Cyrillic letters), with the
// stand-in controller script and prompt from tests/fixtures.

#include "controller/controller_files.h"
#include "controller/health_state.h"
#include "fake_installation.h"
#include "platform/app.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tests {

class ControllerWorld : public testing::Test {
public:
    void SetUp() override
    {
        install_fake_controller(resource_dir());
        // SetUp may run again within a test, for a fresh installation.
        std::filesystem::remove_all(net_tools_dir());
        std::filesystem::create_directories(net_tools_dir());
        for (const char* name : { "ifconfig", "netstat" })
            std::filesystem::create_symlink(FIXTURES / "net" / "fake_net.py", net_tools_dir() / name);
        use_prompt("osascript");
        // The health state is process-wide: each test starts from a clean one.
        controller::reset_health_state();
    }

    void TearDown() override
    {
        controller::reset_health_state();
        // The stand-in controller also ends by itself once its folder is gone;
        // ending it here keeps one test's controller out of the next.
        for (const nlohmann::json& record : log())
            if (record.contains("serve"))
                ::kill(record.at("pid").get<pid_t>(), SIGTERM);
    }

    // "osascript", "osascript-cancel" or "osascript-slow".
    void use_prompt(const std::string& name)
    {
        platform::Settings settings = platform::default_settings();
        settings.resource_dir = resource_dir();
        settings.data_dir = local_data_dir();
        settings.local_data_dir = local_data_dir();
        settings.tools.osascript = FIXTURES / name;
        settings.tools.ps = "/bin/ps";
        settings.tools.ifconfig = net_tools_dir() / "ifconfig";
        settings.tools.netstat = net_tools_dir() / "netstat";
        adjust_settings(settings);
        m_app = std::make_unique<platform::App>(platform::Builder(settings).build());
    }

    // A suite's own settings on top of the stand-ins above.
    virtual void adjust_settings(platform::Settings&) const { }

    platform::AppHandle app() const { return m_app->handle(); }
    const platform::App& application() const { return *m_app; }

    std::filesystem::path resource_dir() const { return m_root.path() / "Ресурсы 'один' \"два\" \\три"; }
    std::filesystem::path local_data_dir() const { return m_root.path() / "Данные 'x' \"y\" \\z"; }
    // The stand-in ifconfig and netstat, steered through fake-net.json there.
    std::filesystem::path net_tools_dir() const { return m_root.path() / "net-tools"; }
    std::filesystem::path working_dir() const { return local_data_dir() / "runtime"; }
    std::filesystem::path script_path() const { return resource_dir() / "resources" / "macos" / "macos-vpn.sh"; }
    std::filesystem::path ready_file() const { return working_dir() / controller::READY_FILE; }
    std::filesystem::path command_file() const { return working_dir() / controller::COMMAND_FILE; }

    void write_file(const std::filesystem::path& path, const std::string& text) const
    {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    std::string read_file(const std::filesystem::path& path) const
    {
        std::ifstream file(path, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // Steers the stand-in controller (see its header comment).
    void scenario(const nlohmann::json& value) const
    {
        write_file(working_dir() / "fake-controller.json", value.dump());
    }

    // One JSON value per line of a stand-in's log, oldest first.
    static std::vector<nlohmann::json> json_lines(const std::filesystem::path& path)
    {
        std::vector<nlohmann::json> records;
        std::ifstream file(path);
        for (std::string line; std::getline(file, line);)
            records.push_back(nlohmann::json::parse(line));
        return records;
    }

    // What the stand-in controller recorded, oldest first.
    std::vector<nlohmann::json> log() const { return json_lines(working_dir() / "fake-controller.log"); }

    void net_scenario(const nlohmann::json& value) const
    {
        write_file(net_tools_dir() / "fake-net.json", value.dump());
    }

    // What the stand-in ifconfig and netstat were asked, oldest first.
    std::vector<nlohmann::json> net_log() const { return json_lines(net_tools_dir() / "fake-net.log"); }

    std::vector<nlohmann::json> log_of(const std::string& kind) const
    {
        std::vector<nlohmann::json> records;
        for (nlohmann::json& record : log())
            if (record.contains(kind))
                records.push_back(std::move(record));
        return records;
    }

private:
    TempDir m_root;
    std::unique_ptr<platform::App> m_app;
};

} // namespace tests
