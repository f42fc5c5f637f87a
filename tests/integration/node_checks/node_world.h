#pragma once

// One installation for node checks: the fake cores under the resource folder
// (links to tests/fixtures/cores, so that they log beside this installation),
// the stand-in controller reporting the tunnel down, a stored subscription
// written by the test, and the loopback HTTPS server as both connectivity
// endpoints. The supervisor is this test program itself (supervisor_main.cpp).

#include "app/commands.h"
#include "fixtures/https/loopback_server.h"
#include "platform/app.h"
#include "subscription/store.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tests {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What one command call answered: the result (keys in the order sent) or the message.
struct Answer {
    bool ok = false;
    nlohmann::ordered_json value;

    std::string message() const { return ok ? std::string() : value.get<std::string>(); }
};

inline std::ostream& operator<<(std::ostream& out, const Answer& answer)
{
    return out << (answer.ok ? "ok " : "error ") << answer.value.dump();
}

// A file under /proc, empty when the process is gone (even while reading).
inline std::string read_proc(const std::string& path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    for (ssize_t count; (count = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(count));
    ::close(fd);
    return text;
}

// Whether `pid` names a process that has not ended (a zombie has ended).
inline bool alive(pid_t pid)
{
    const std::string text = read_proc("/proc/" + std::to_string(pid) + "/stat");
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// The running (not zombie) children of `parent`; with `marker`, only those
// whose command line contains it.
inline std::vector<pid_t> children_of(pid_t parent, const std::string& marker = "")
{
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
        const std::string name = entry->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string text = read_proc("/proc/" + name + "/stat");
        const auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid != parent || state == 'Z')
            continue;
        if (marker.empty() || read_proc("/proc/" + name + "/cmdline").find(marker) != std::string::npos)
            found.push_back(pid_t(std::stoi(name)));
    }
    if (proc)
        ::closedir(proc);
    return found;
}

// Our own supervisor children still running.
inline std::vector<pid_t> running_supervisors(pid_t parent = ::getpid())
{
    return children_of(parent, "--tovalk-node-probe");
}

// Waits up to `limit` for `done()`; true when it came true.
template <class Done> bool eventually(Done done, std::chrono::milliseconds limit = 5s)
{
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A Hysteria2 server (sing-box core) and a VLESS Reality server (Xray core)
// whose name steers the fake core (see tests/fixtures/cores/run_mode.py).
inline nlohmann::json hysteria2(const std::string& server)
{
    return { { "type", "hysteria2" }, { "tag", "selected-app-vpn" }, { "server", server }, { "server_port", 443 },
        { "password", "hy2-secret" }, { "tls", { { "enabled", true }, { "server_name", "example.com" } } } };
}

inline nlohmann::json vless(const std::string& server)
{
    return { { "type", "vless" }, { "tag", "selected-app-vpn" }, { "server", server }, { "server_port", 443 },
        { "uuid", "0f6a1d0c-5b8e-4a4e-9d0e-3f1c2b7a6e55" }, { "flow", "xtls-rprx-vision" },
        { "tls",
            { { "enabled", true }, { "server_name", "www.example.com" },
                { "utls", { { "enabled", true }, { "fingerprint", "chrome" } } },
                { "reality",
                    { { "enabled", true }, { "public_key", "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0" },
                        { "short_id", "0123abcd" } } } } } };
}

class NodeWorld : public testing::Test {
public:
    static void SetUpTestSuite() { s_server = new testing_support::LoopbackServer(); }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }

    void SetUp() override
    {
        const std::filesystem::path fixtures = TOVALK_FIXTURES_DIR;
        std::filesystem::create_directories(macos_dir());
        std::filesystem::copy_file(fixtures / "controller" / "macos-vpn.sh", macos_dir() / "macos-vpn.sh");
        std::filesystem::create_symlink(fixtures / "cores" / "xray", macos_dir() / "xray");
        std::filesystem::create_symlink(fixtures / "cores" / "sing-box", macos_dir() / "sing-box");
        use_endpoints("/status/204", "/status/204");
        tunnel(false);
    }

    void TearDown() override
    {
        // A failed test must not leave cores behind for the next one.
        for (pid_t pid : core_pids())
            ::kill(pid, SIGKILL);
    }

    const testing_support::LoopbackServer& server() const { return *s_server; }
    platform::AppHandle app() const { return m_app->handle(); }
    std::filesystem::path root() const { return m_root.path(); }
    std::filesystem::path macos_dir() const { return m_root.path() / "resources" / "resources" / "macos"; }

    platform::Settings settings(const std::string& first, const std::string& second) const
    {
        platform::Settings settings = platform::default_settings();
        settings.resource_dir = m_root.path() / "resources";
        settings.data_dir = m_root.path() / "data";
        settings.local_data_dir = m_root.path() / "local";
        settings.ca_file = s_server->ca_file();
        settings.connectivity_endpoints = { s_server->url(first), s_server->url(second) };
        return settings;
    }

    // Paths on the loopback HTTPS server for the two connectivity endpoints.
    void use_endpoints(const std::string& first, const std::string& second)
    {
        m_app = std::make_unique<platform::App>(platform::Builder(settings(first, second)).build());
    }

    // Has the stand-in controller report the tunnel up or down from now on.
    void tunnel(bool up) const
    {
        const auto dir = m_root.path() / "local" / "runtime";
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "fake-controller.json")
            << nlohmann::json { { "status", { { "exit", up ? 0 : 3 } } } }.dump();
    }

    // Stores a subscription with these outbounds as "server-1", "server-2", …
    void store(const std::vector<nlohmann::json>& outbounds) const
    {
        subscription::StoredSubscription stored;
        stored.subscription_url = "https://example.com/sub";
        for (std::size_t i = 0; i < outbounds.size(); ++i) {
            const auto protocol = outbounds[i].at("type") == "vless" ? "VLESS Reality" : "Hysteria2";
            stored.servers.push_back(
                { "server-" + std::to_string(i + 1), "Server " + std::to_string(i + 1), protocol, outbounds[i] });
        }
        if (!stored.servers.empty())
            stored.selected_server_id = stored.servers.front().id;
        ASSERT_TRUE(subscription::write_stored(app(), stored).has_value());
    }

    Answer call(const std::string& command, nlohmann::json args = nlohmann::json::object()) const
    {
        return start(command, std::move(args)).get();
    }

    std::future<Answer> start(const std::string& command, nlohmann::json args = nlohmann::json::object()) const
    {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        platform::Responder responder([promise](platform::Reply reply) {
            promise->set_value(
                Answer { reply.kind == platform::Reply::Kind::Ok, nlohmann::ordered_json::parse(reply.body) });
        });
        EXPECT_TRUE(app::dispatch(app(), platform::Invoke { command, std::move(args), responder }));
        return future;
    }

    // What the fake cores of this installation logged, oldest first.
    std::vector<nlohmann::json> core_log(const std::string& event = "start") const
    {
        std::vector<nlohmann::json> records;
        std::ifstream file(macos_dir() / "fake-core-runs.log");
        for (std::string line; std::getline(file, line);) {
            auto record = nlohmann::json::parse(line, nullptr, false);
            if (!record.is_discarded() && record.value("event", "") == event)
                records.push_back(std::move(record));
        }
        return records;
    }

    std::vector<pid_t> core_pids() const
    {
        std::vector<pid_t> pids;
        for (const auto& record : core_log())
            pids.push_back(record.at("pid").get<pid_t>());
        return pids;
    }

    bool any_core_alive() const
    {
        for (pid_t pid : core_pids())
            if (alive(pid))
                return true;
        return false;
    }

private:
    static inline testing_support::LoopbackServer* s_server = nullptr;
    TempDir m_root;
    std::unique_ptr<platform::App> m_app;
};

// Watches the fake cores of a world while a run goes on: when each was seen
// running first and last, and the most that ran at the same time.
class CoreWatch {
public:
    explicit CoreWatch(const NodeWorld& world)
        : m_thread([this, &world](std::stop_token stop) {
            while (!stop.stop_requested()) {
                sample(world);
                std::this_thread::sleep_for(3ms);
            }
        })
    {
    }

    struct Span {
        std::string server;
        Clock::time_point first_seen;
        Clock::time_point last_seen;
    };

    void stop() { m_thread.request_stop(), m_thread.join(); }
    std::size_t most_at_once() const { return m_most; }
    const std::map<pid_t, Span>& spans() const { return m_spans; }

private:
    void sample(const NodeWorld& world)
    {
        std::size_t now_running = 0;
        const auto now = Clock::now();
        for (const auto& record : world.core_log()) {
            const pid_t pid = record.at("pid").get<pid_t>();
            if (!alive(pid))
                continue;
            ++now_running;
            auto [span, added] = m_spans.try_emplace(pid, Span { record.at("server").get<std::string>(), now, now });
            span->second.last_seen = now;
        }
        m_most = std::max(m_most, now_running);
    }

    std::map<pid_t, Span> m_spans;
    std::size_t m_most = 0;
    std::jthread m_thread;
};

} // namespace tests
