// The real application's dev host under load and hostile callers: 200
// commands at once, bodies over the limit, malformed JSON, a wrong or missing
// token, and slow clients that hold connections open. The page's own calls
// must go on being answered during all of it and afterwards.

#include "integration/controller/fake_installation.h"
#include "support/devhost_client.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// A page call that takes longer than this counts as not answered promptly:
// far above a normal answer (milliseconds), low enough to catch a host that
// waits on its slow or hostile callers.
constexpr auto PROMPT = std::chrono::seconds(5);

int connect_to(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, const std::string& data)
{
    for (std::size_t done = 0; done < data.size();) {
        const ssize_t put = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (put <= 0)
            return false;
        done += std::size_t(put);
    }
    return true;
}

// The status line of the answer to `request`, sent over a bare socket; empty
// when none came within 20 seconds.
std::string status_line(std::uint16_t port, const std::string& request)
{
    const int fd = connect_to(port);
    if (fd < 0)
        return {};
    std::string answer;
    if (send_all(fd, request)) {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (answer.find("\r\n") == std::string::npos && Clock::now() < deadline) {
            pollfd wait { fd, POLLIN, 0 };
            if (::poll(&wait, 1, 100) <= 0)
                continue;
            char buffer[1024];
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            answer.append(buffer, std::size_t(got));
        }
    }
    ::close(fd);
    return answer.substr(0, answer.find("\r\n"));
}

class DevHostUnderLoad : public testing::Test {
protected:
    void SetUp() override
    {
        tests::install_fake_controller(m_work.path() / "resources");
        const json profile = {
            { "resource_dir", (m_work.path() / "resources").string() },
            { "local_data_dir", (m_work.path() / "local").string() },
            { "tools", { { "osascript", (tests::FIXTURES / "osascript").string() }, { "ps", "/bin/ps" } } },
        };
        m_host = std::make_unique<tests::DevHost>(TOVALK_APP_BINARY, m_work.path(), profile);
        ASSERT_TRUE(m_host->started());
    }

    tests::TempDir m_work;
    std::unique_ptr<tests::DevHost> m_host;
};

// The page's poll: one call at a time, each timed.
class PagePoll {
public:
    explicit PagePoll(const tests::DevHost& host)
        : m_thread([this, &host](std::stop_token stop) {
            while (!stop.stop_requested()) {
                const auto began = Clock::now();
                const auto answer = host.call("get_subscription");
                const auto took = Clock::now() - began;
                std::lock_guard lock(m_mutex);
                ++m_calls;
                m_slowest = std::max(m_slowest, took);
                if (answer.status != 200)
                    m_failures.push_back(std::to_string(answer.status) + " " + answer.body);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        })
    {
    }

    void stop()
    {
        m_thread.request_stop();
        m_thread.join();
    }
    int calls() const { return m_calls; }
    Clock::duration slowest() const { return m_slowest; }
    const std::vector<std::string>& failures() const { return m_failures; }

private:
    std::mutex m_mutex;
    int m_calls = 0;
    Clock::duration m_slowest {};
    std::vector<std::string> m_failures;
    std::jthread m_thread;
};

TEST_F(DevHostUnderLoad, KeepsAnsweringThePageDuringAndAfter)
{
    const tests::DevHost& host = *m_host;
    const std::string head = "Host: 127.0.0.1\r\nAuthorization: Bearer " + host.token() + "\r\n";

    // Slow clients: half a request head, a head whose body stops short, and
    // a head that announces a body over the limit that never comes.
    const std::vector<std::string> slow_requests = {
        "POST /ipc/vpn_status HTTP/1.1\r\nHost: 127.0.0.1\r\n",
        "POST /ipc/vpn_status HTTP/1.1\r\n" + head + "Content-Length: 1000\r\n\r\n{\"a\":",
        "POST /ipc/vpn_status HTTP/1.1\r\n" + head + "Content-Length: " + std::to_string(64 << 20) + "\r\n\r\n",
    };
    std::vector<int> slow;
    for (std::size_t i = 0; i < 45; ++i) {
        const int fd = connect_to(host.port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_all(fd, slow_requests[i % slow_requests.size()]));
        slow.push_back(fd);
    }

    PagePoll page(host);

    // 200 callers at once, each with its own kind of call and the answer it must get.
    struct Kind {
        const char* name;
        std::function<std::string()> call;
        std::string expected;
    };
    const std::string wrong_token = std::string(host.token().size(), '0');
    const std::vector<Kind> kinds = {
        // One status poll at a time: a call while another runs is told so.
        { "status",
            [&] {
                const auto answer = host.call("vpn_status");
                return answer.status == 400 && answer.json() == "Проверка состояния VPN уже выполняется"
                    ? std::string("200")
                    : std::to_string(answer.status);
            },
            "200" },
        { "subscription", [&] { return std::to_string(host.call("get_subscription").status); }, "200" },
        { "running apps", [&] { return std::to_string(host.call("list_running_apps").status); }, "200" },
        { "malformed JSON", [&] { return std::to_string(host.call("get_subscription", "{\"a\":").status); }, "400" },
        { "not an object", [&] { return std::to_string(host.call("vpn_status", "[1,2]").status); }, "400" },
        { "unknown command", [&] { return std::to_string(host.call("no_such_command").status); }, "404" },
        { "wrong token", [&] { return std::to_string(host.call_with_token("vpn_status", "{}", wrong_token).status); },
            "401" },
        { "no token", [&] { return std::to_string(host.call_with_token("vpn_status", "{}", "").status); }, "401" },
        { "announced oversized body",
            [&] {
                return status_line(host.port(),
                    "POST /ipc/vpn_status HTTP/1.1\r\n" + head
                        + "Expect: 100-continue\r\nContent-Length: " + std::to_string(64 << 20) + "\r\n\r\n");
            },
            "HTTP/1.1 413 Request Entity Too Large" },
        { "oversized body without the token",
            [&] {
                return status_line(host.port(),
                    "POST /ipc/vpn_status HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: "
                        + std::to_string(64 << 20) + "\r\n\r\n");
            },
            "HTTP/1.1 401 Unauthorized" },
    };
    std::vector<std::string> got(200);
    {
        std::vector<std::jthread> callers;
        for (std::size_t i = 0; i < got.size(); ++i)
            callers.emplace_back([&, i] { got[i] = kinds[i % kinds.size()].call(); });
    }
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], kinds[i % kinds.size()].expected) << kinds[i % kinds.size()].name << " #" << i;

    page.stop();
    EXPECT_GT(page.calls(), 0);
    EXPECT_TRUE(page.failures().empty()) << page.failures().front();
    EXPECT_LT(page.slowest(), PROMPT) << "the page waited "
                                      << std::chrono::duration_cast<std::chrono::milliseconds>(page.slowest()).count()
                                      << " ms during the load";

    // Afterwards, with the slow clients still holding their connections.
    for (int i = 0; i < 20; ++i) {
        const auto began = Clock::now();
        const auto answer = host.call("get_subscription");
        EXPECT_EQ(answer.status, 200) << answer.body;
        EXPECT_LT(Clock::now() - began, PROMPT);
    }
    EXPECT_EQ(host.call("vpn_status").json(), (json { { "connected", false }, { "message", "Не подключено" } }));
    for (int fd : slow)
        ::close(fd);
    EXPECT_EQ(m_host->stop(), 0);
}

// A web page can send any method with any body to any path of ours
// ("no-cors"). Outside the calls nothing takes a body: such a request is
// answered from its head alone, before a byte of its body is read, so a huge
// announced body is never collected (the body below is never even sent).
TEST_F(DevHostUnderLoad, RefusesBodiesOutsideCallsFromTheHeadAlone)
{
    const tests::DevHost& host = *m_host;
    const std::string huge = "Content-Length: 1200000000\r\n";
    const std::string chunked = "Transfer-Encoding: chunked\r\n";
    const std::string token = "Authorization: Bearer " + host.token() + "\r\n";
    struct Case {
        const char* name;
        std::string request;
        std::string status;
    };
    const std::string not_allowed = "HTTP/1.1 405 Method Not Allowed";
    const std::string bad = "HTTP/1.1 400 Bad Request";
    const std::vector<Case> cases = {
        { "POST elsewhere", "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\n" + huge + "\r\n", not_allowed },
        { "POST elsewhere with the token", "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\n" + token + huge + "\r\n",
            not_allowed },
        { "POST to the page", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + chunked + "\r\n", not_allowed },
        { "PUT to the page", "PUT /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n" + huge + "\r\n", not_allowed },
        { "POST to /ipc itself", "POST /ipc HTTP/1.1\r\nHost: 127.0.0.1\r\n" + token + huge + "\r\n", not_allowed },
        { "PUT to a call", "PUT /ipc/vpn_status HTTP/1.1\r\nHost: 127.0.0.1\r\n" + token + huge + "\r\n", not_allowed },
        { "GET with a body", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + huge + "\r\n", bad },
        { "GET events with a chunked body",
            "GET /events?token=" + host.token() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + chunked + "\r\n", bad },
        { "HEAD with a body", "HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + huge + "\r\n", bad },
    };
    std::vector<std::string> got(cases.size());
    {
        std::vector<std::jthread> callers;
        for (std::size_t i = 0; i < cases.size(); ++i)
            callers.emplace_back([&, i] { got[i] = status_line(host.port(), cases[i].request); });
    }
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(got[i], cases[i].status) << cases[i].name;

    // The page and its calls are as before.
    EXPECT_EQ(host.get("/").status, 200);
    EXPECT_EQ(host.call("get_subscription").status, 200);
    EXPECT_EQ(m_host->stop(), 0);
}

} // namespace
