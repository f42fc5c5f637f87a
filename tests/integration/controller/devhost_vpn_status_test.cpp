// vpn_status through the real application served by the dev host, with the
// stand-in prompt and controller script installed through a development
// profile, the way the page polls it.

#include "fake_installation.h"
#include "support/devhost_client.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace {

using tests::FIXTURES;

class VpnStatusThroughDevHost : public testing::Test {
protected:
    void SetUp() override
    {
        tests::install_fake_controller(resource_dir());
        nlohmann::json profile = {
            { "resource_dir", resource_dir().string() },
            { "local_data_dir", local_data_dir().string() },
            { "tools", { { "osascript", (FIXTURES / "osascript").string() }, { "ps", "/bin/ps" } } },
        };
        m_host = std::make_unique<tests::DevHost>(TOVALK_APP_BINARY, m_work.path(), profile);
        ASSERT_TRUE(m_host->started());
    }

    std::filesystem::path resource_dir() const { return m_work.path() / "Ресурсы 'a' \"b\" \\c"; }
    std::filesystem::path local_data_dir() const { return m_work.path() / "Локальные данные"; }
    std::filesystem::path working_dir() const { return local_data_dir() / "runtime"; }

    void scenario(const nlohmann::json& value) const
    {
        // An ofstream does not create parent folders, so without this the scenario would be lost
        // silently. The folder gets default permissions here, so under an ordinary umask the
        // owner-only check below passes only if the application narrows them.
        std::filesystem::create_directories(working_dir());
        std::ofstream(working_dir() / "fake-controller.json") << value.dump();
    }

    size_t status_calls() const
    {
        // Before the first query there may be no log; the stream then yields no lines and the
        // count is 0, which lets callers poll early.
        std::ifstream log(working_dir() / "fake-controller.log");
        size_t count = 0;
        for (std::string line; std::getline(log, line);)
            count += nlohmann::json::parse(line).contains("status");
        return count;
    }

    // Declared before m_host so that it is destroyed after it: the folder outlives the host that
    // uses it.
    tests::TempDir m_work;
    std::unique_ptr<tests::DevHost> m_host;
};

TEST_F(VpnStatusThroughDevHost, FollowsTheController)
{
    struct Case {
        nlohmann::json scenario;
        long http_status;
        std::string body;
    };
    // Exit 0 means connected and 3 not connected, both with HTTP 200. Exit 1 becomes a 400 whose
    // body is the stderr text as a JSON string, without its trailing newline.
    const std::vector<Case> cases = {
        // No session has been started: the controller says "not connected".
        { nlohmann::json::object(), 200, R"({"connected":false,"message":"Не подключено"})" },
        { { { "status", { { "exit", 0 } } } }, 200, R"({"connected":true,"message":"Подключено"})" },
        { { { "status", { { "exit", 3 } } } }, 200, R"({"connected":false,"message":"Не подключено"})" },
        { { { "status", { { "exit", 1 }, { "stderr", "Контроллер недоступен\n" } } } }, 400,
            R"("Контроллер недоступен")" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario.dump());
        scenario(c.scenario);
        tests::HttpAnswer answer = m_host->call("vpn_status");
        EXPECT_EQ(answer.status, c.http_status);
        EXPECT_EQ(answer.body, c.body);
    }
    // The working directory the application made for the controller is private.
    EXPECT_EQ(std::filesystem::status(working_dir()).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_all);
}

TEST_F(VpnStatusThroughDevHost, OneStatusQueryAtATime)
{
    scenario({ { "status", { { "exit", 0 }, { "sleep", 1 } } } });
    auto first = std::async(std::launch::async, [this] { return m_host->call("vpn_status"); });
    // Waits up to 1000 × 10 ms, about 10 seconds, for the first query to reach the script. Without
    // this the second call could get in first and the two answers would swap.
    for (int i = 0; i < 1000 && status_calls() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(status_calls(), 1u);

    tests::HttpAnswer second = m_host->call("vpn_status");
    EXPECT_EQ(second.status, 400);
    EXPECT_EQ(second.body, R"("Проверка состояния VPN уже выполняется")");

    // The refusal must not disturb the query in progress, and the count staying at 1 shows that
    // the second call never reached the script.
    tests::HttpAnswer answered = first.get();
    EXPECT_EQ(answered.status, 200);
    EXPECT_EQ(answered.body, R"({"connected":true,"message":"Подключено"})");
    EXPECT_EQ(status_calls(), 1u);
}

TEST_F(VpnStatusThroughDevHost, MissingInstallationIsReported)
{
    // Removed after the host has started, so the call itself has to notice the gap.
    std::filesystem::remove(resource_dir() / "resources" / "macos" / "xray");
    tests::HttpAnswer answer = m_host->call("vpn_status");
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, R"("Приложение установлено не полностью. Скачайте его заново.")");
}

} // namespace
