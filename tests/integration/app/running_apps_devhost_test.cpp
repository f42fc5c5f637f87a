// list_running_apps through the real dispatcher of the dev host, with the
// development profile pointing the tools at the fake programs.

#include "support/devhost_client.h"
#include "support/fake_process_tools.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

// Checks list_running_apps end to end: a started host process, not a linked function, runs the
// fake programs and answers over its own interface. SetUp puts the paths of the fakes into the
// profile and starts the host, so both must exist before it. Tests script the fakes after that,
// even between two calls, because their behaviour takes effect when the host runs them. Members
// are destroyed in reverse order, so the host goes before the fakes and the folder it uses.
class RunningAppsThroughDevHost : public testing::Test {
protected:
    tests::TempDir m_work;
    tests::FakeProcessTools m_fakes;
    std::unique_ptr<tests::DevHost> m_host;

    void SetUp() override
    {
        nlohmann::json profile = { { "tools",
            { { "id", m_fakes.path("id") }, { "ps", m_fakes.path("ps") }, { "lsof", m_fakes.path("lsof") } } } };
        m_host = std::make_unique<tests::DevHost>(TOVALK_APP_BINARY, m_work.path(), profile);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no call goes to a host
        // that did not start.
        ASSERT_TRUE(m_host->started()) << "the dev host did not print its address";
    }
};

TEST_F(RunningAppsThroughDevHost, AnswersTheCatalogueWithMembersInOrder)
{
    m_fakes.print("ps", tests::FakeProcessTools::recorded("ps-user.txt"));
    m_fakes.print("lsof", tests::FakeProcessTools::recorded("lsof-codex.txt"));

    auto answer = m_host->call("list_running_apps");
    EXPECT_EQ(answer.status, 200);
    // Comparing the raw text also pins the order of items and keys. Letter case does not count in
    // the sorting, since node stands between Google Chrome and Safari, and the two node entries
    // follow their paths.
    EXPECT_EQ(answer.body,
        R"([{"name":"Codex CLI","path":"process-path://codex","processCount":2},)"
        R"({"name":"Google Chrome","path":"/Applications/Google Chrome.app","processCount":3},)"
        R"({"name":"node","path":"process-file:///opt/homebrew/bin/node","processCount":1},)"
        R"({"name":"node","path":"process-file:///usr/local/bin/node","processCount":1},)"
        R"({"name":"Safari","path":"/Applications/Safari.app","processCount":1},)"
        R"({"name":"ssh","path":"process-file:///usr/bin/ssh","processCount":1},)"
        R"({"name":"Telegram","path":"/Applications/Telegram.app","processCount":1},)"
        R"({"name":"Terminal","path":"/System/Applications/Utilities/Terminal.app","processCount":1},)"
        R"({"name":"Zoom","path":"/Users/anna/Applications/Zoom.app","processCount":1},)"
        R"({"name":"Яндекс Музыка","path":"/Applications/Яндекс Музыка.app","processCount":1}])");
}

TEST_F(RunningAppsThroughDevHost, AFailureIsTheMessageAndTheNextCallWorks)
{
    m_fakes.exit_with("ps", 1);
    auto failed = m_host->call("list_running_apps");
    EXPECT_EQ(failed.status, 400);
    // The error body is itself a JSON string, so it is parsed before the comparison.
    EXPECT_EQ(failed.json(), "ps завершился с кодом 1");

    m_fakes.exit_with("ps", 0);
    m_fakes.print("ps", "10 /usr/bin/curl\n");
    auto answered = m_host->call("list_running_apps");
    EXPECT_EQ(answered.status, 200);
    EXPECT_EQ(answered.body, R"([{"name":"curl","path":"process-file:///usr/bin/curl","processCount":1}])");
}

// The listing waits for id, ps and lsof; the page's other calls do not wait
// for the listing.
TEST_F(RunningAppsThroughDevHost, OtherCallsAreAnsweredWhileTheListingRuns)
{
    using Clock = std::chrono::steady_clock;
    m_fakes.print("ps", "10 /usr/bin/curl\n");
    // The 5 s delay must stay above the 3 s limit below, or a call that waited for the listing
    // could still pass.
    m_fakes.answer_after("ps", 5);
    const auto started = Clock::now();
    // The async policy forces a thread; a deferred call would not run until get(), and ps would
    // never start.
    auto listing = std::async(std::launch::async, [this] { return m_host->call("list_running_apps"); });
    // The listing is under way once its ps has started.
    while (m_fakes.calls().size() < 2 && Clock::now() - started < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(m_fakes.calls().size(), 2u) << "ps did not start within 10 s";

    const auto asked = Clock::now();
    auto subscription = m_host->call("get_subscription");
    EXPECT_EQ(subscription.status, 200);
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(3)) << "get_subscription waited for the listing";
    EXPECT_EQ(listing.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(listing.get().body, R"([{"name":"curl","path":"process-file:///usr/bin/curl","processCount":1}])");
}

} // namespace
