#pragma once

// Starts the real application as a dev host (`tovalk-vpn --dev-host`) with a
// development profile and talks to it over loopback HTTP, as the page does.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tests {

struct HttpAnswer {
    long status = 0;
    std::string body;
    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

class DevHost {
public:
    // `profile` is written to a file and passed with --dev-profile; "data_dir"
    // and "local_data_dir" default to folders under `work_dir`. `links` follow
    // the options, as links handed to the application at its start.
    DevHost(const std::filesystem::path& binary, const std::filesystem::path& work_dir,
        nlohmann::json profile = nlohmann::json::object(), const std::vector<std::string>& links = {});
    ~DevHost();
    DevHost(const DevHost&) = delete;
    DevHost& operator=(const DevHost&) = delete;

    bool started() const { return m_port != 0; }
    const std::string& url() const { return m_url; }
    const std::string& token() const { return m_token; }
    std::uint16_t port() const { return m_port; }
    pid_t pid() const { return m_pid; }
    const std::filesystem::path& data_dir() const { return m_data_dir; }

    // POST /ipc/COMMAND. `token` empty: no Authorization header.
    HttpAnswer call(const std::string& command, const std::string& body = "{}") const;
    HttpAnswer call_with_token(const std::string& command, const std::string& body, const std::string& token) const;
    HttpAnswer get(const std::string& path) const;

    // Sends SIGTERM and waits; returns the exit status (or -signal).
    int stop();

private:
    pid_t m_pid = -1;
    std::uint16_t m_port = 0;
    std::string m_url;
    std::string m_token;
    std::filesystem::path m_data_dir;
};

} // namespace tests
