#pragma once

// The controller world with connectivity-check endpoints on the loopback
// HTTPS server, and a look at the health journal.

#include "connection/journal.h"
#include "fixtures/https/loopback_server.h"
#include "integration/controller/controller_world.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tests {

class HealthWorld : public ControllerWorld {
public:
    static void SetUpTestSuite() { s_server = new testing_support::LoopbackServer(); }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }

    void adjust_settings(platform::Settings& settings) const override
    {
        settings.connectivity_endpoints = m_endpoints;
        settings.ca_file = s_server->ca_file();
    }

    const testing_support::LoopbackServer& server() const { return *s_server; }

    // An endpoint on the loopback server: "/status/204", "/flaky/1/NAME"...
    std::string endpoint(const std::string& path) const { return s_server->url(path); }
    // Nothing listens there: the connection is refused at once.
    static std::string refused() { return "https://127.0.0.1:1/generate_204"; }

    void use_endpoints(std::string first, std::string second)
    {
        m_endpoints = { std::move(first), std::move(second) };
        use_prompt("osascript");
    }
    void healthy() { use_endpoints(endpoint("/status/204"), endpoint("/status/204")); }
    void failing() { use_endpoints(endpoint("/status/503"), refused()); }

    std::vector<nlohmann::json> journal() const { return json_lines(working_dir() / connection::JOURNAL_FILE); }
    std::vector<std::string> journal_events() const
    {
        std::vector<std::string> events;
        for (const auto& record : journal())
            events.push_back(record.at("event").get<std::string>()
                + (record.contains("detail") ? " " + record.at("detail").get<std::string>() : ""));
        return events;
    }

    // How long ago the journal was last written: a start-up confirmation
    // that returns right after its last attempt's record did not wait once
    // more. (Its total time depends on the machine's load, this does not.)
    std::chrono::nanoseconds since_last_journal_write() const
    {
        auto written = std::filesystem::last_write_time(working_dir() / connection::JOURNAL_FILE);
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::filesystem::file_time_type::clock::now() - written);
    }

    // A name for this test's own paths on the shared server.
    std::string unique(const std::string& name) const
    {
        return std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + name;
    }

private:
    static inline testing_support::LoopbackServer* s_server = nullptr;
    std::vector<std::string> m_endpoints;
};

} // namespace tests
