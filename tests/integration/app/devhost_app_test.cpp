// The real application behind the dev host: commands reach the real
// dispatcher and the real subscription store.

#include "subscription/store.h"
#include "support/devhost_client.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Each test gets its own work folder and its own application process, so a file stored or a stop
// made in one test cannot reach another.
class AppThroughDevHost : public testing::Test {
protected:
    // Declared before the host: members are destroyed in reverse order, so the folder outlives the
    // process object that uses it.
    tests::TempDir m_work;
    std::unique_ptr<tests::DevHost> m_host;

    void SetUp() override
    {
        m_host = std::make_unique<tests::DevHost>(TOVALK_APP_BINARY, m_work.path());
        // A fatal failure in SetUp keeps the test body from running, so the bodies use the host
        // without checking it again.
        ASSERT_TRUE(m_host->started()) << "the dev host did not print its address";
    }

    // Writes the text unchecked, so a test can plant a damaged file as well as a valid one. A
    // second call replaces the first text, and the temporary stream closes before the function
    // returns.
    void store_text(std::string_view text)
    {
        std::filesystem::create_directories(m_host->data_dir());
        std::ofstream(m_host->data_dir() / "subscription.json", std::ios::binary) << text;
    }
};

TEST_F(AppThroughDevHost, PrintsALoopbackAddressWithALongToken)
{
    EXPECT_TRUE(m_host->url().starts_with("http://127.0.0.1:")) << m_host->url();
    EXPECT_GE(m_host->token().size(), 32u) << "at least 128 random bits";
}

TEST_F(AppThroughDevHost, GetSubscriptionWithoutAStoredFile)
{
    auto answer = m_host->call("get_subscription");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"configured":false,"skippedServers":0,"servers":[],"selectedServerId":null})");
}

TEST_F(AppThroughDevHost, GetSubscriptionReadsTheStoredFileEachTime)
{
    // The address and the server's outbound are stored but absent from the expected answer, which
    // gives only id, name and protocol for a server.
    subscription::StoredSubscription stored;
    stored.subscription_url = "https://sub.example.com/s";
    stored.skipped_servers = 3;
    stored.selected_server_id = "server-1";
    stored.servers = { { "server-1", "Нидерланды", "Hysteria2", { { "type", "hysteria2" } } } };
    store_text(subscription::serialize_stored(stored));

    auto answer = m_host->call("get_subscription");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body,
        R"({"configured":true,"skippedServers":3,"servers":[{"id":"server-1","name":"Нидерланды","protocol":"Hysteria2"}],"selectedServerId":"server-1"})");

    // Only the file changes here, not the process, so an answer kept from the first reading would
    // show up as a second 200.
    store_text("{\"version\":1,");
    answer = m_host->call("get_subscription");
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.json(), "Сохранённая подписка повреждена. Импортируйте её заново.");
}

TEST_F(AppThroughDevHost, RefusesCallsWithoutTheToken)
{
    EXPECT_EQ(m_host->call_with_token("get_subscription", "{}", "").status, 401);
    // Begins with the whole right token, so a comparison of the prefix alone would wrongly let it
    // in.
    EXPECT_EQ(m_host->call_with_token("get_subscription", "{}", m_host->token() + "0").status, 401);
    EXPECT_EQ(m_host->call_with_token("get_subscription", "{}", "wrong").status, 401);
}

TEST_F(AppThroughDevHost, UnknownNamesAreNotHandled)
{
    for (const char* name : { "get_subscriptions", "Get_subscription", "GET_SUBSCRIPTION", "vpn", "x" }) {
        SCOPED_TRACE(name);
        auto answer = m_host->call(name);
        EXPECT_EQ(answer.status, 404);
        EXPECT_TRUE(answer.json().is_string()) << answer.body;
    }
}

TEST_F(AppThroughDevHost, MalformedBodiesGetTheFrameworksError)
{
    // An array and a string are valid JSON but not objects, and an empty body does not count as an
    // empty object.
    for (const char* body : { "", "not json", "[]", "\"text\"", "{\"a\":" }) {
        SCOPED_TRACE(body);
        auto answer = m_host->call("get_subscription", body);
        EXPECT_EQ(answer.status, 400);
        EXPECT_TRUE(answer.json().is_string()) << answer.body;
    }
}

TEST_F(AppThroughDevHost, ServesThePage)
{
    auto page = m_host->get("/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<title>Tovalk VPN</title>"), std::string::npos);
    EXPECT_EQ(m_host->get("/assets/no-such-file.js").status, 404);
}

TEST_F(AppThroughDevHost, EndsCleanlyOnTerm)
{
    EXPECT_EQ(m_host->stop(), 0);
}

// A start that claims a restart's handover it never got (no listening
// socket on descriptor 3) still serves, on a port and with a token of its own.
TEST(DevHostHandover, WithoutAHandedSocketTheDevHostListensAfresh)
{
    tests::TempDir work;
    tests::DevHost host(TOVALK_APP_BINARY, work.path(), nlohmann::json::object(), { "--dev-host-handover" });
    ASSERT_TRUE(host.started()) << "the dev host did not print its address";
    EXPECT_EQ(host.token().size(), 64u);
    EXPECT_EQ(host.call("get_subscription").status, 200);
    EXPECT_EQ(host.stop(), 0);
}

// A development profile that cannot be used ends the process with one line.
TEST(DevProfile, MalformedProfileEndsTheProcessWithOneLine)
{
    tests::TempDir work;
    const std::vector<std::string> profiles = { "{", "[]", R"({"tools":{"ps":3}})", R"({"data_dir":false})" };
    for (const auto& text : profiles) {
        SCOPED_TRACE(text);
        auto file = work.path() / "profile.json";
        std::ofstream(file) << text;
        int err[2];
        ASSERT_EQ(::pipe(err), 0);
        pid_t child = ::fork();
        // If exec fails, the child must leave through _exit, or it would go on running the tests
        // as a second copy. Its status 127 would pass the non-zero check, but the empty output
        // would not.
        if (child == 0) {
            ::dup2(err[1], STDERR_FILENO);
            ::execl(TOVALK_APP_BINARY, TOVALK_APP_BINARY, "--dev-host", "--dev-profile", file.c_str(),
                static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(err[1]);
        std::string output;
        char buffer[512];
        for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;)
            output.append(buffer, static_cast<size_t>(n));
        ::close(err[0]);
        // Waiting comes after reading to the end, since a child blocked on a full pipe would never
        // exit.
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_NE(WEXITSTATUS(status), 0);
        // Needed before the next check: for empty text, npos equals size() - 1 after wrapping, and
        // the comparison would pass. With "abc\n" both sides are 3.
        ASSERT_FALSE(output.empty());
        EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
    }
}

} // namespace
