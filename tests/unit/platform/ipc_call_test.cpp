/*
 * Drives handle_ipc_call with a fake host and checks by which of two routes the answer comes back.
 * A call that is refused, declined or answered during dispatch returns its reply directly; a call
 * accepted but not yet answered returns nothing, and its reply goes to the callback later. The
 * session key is checked first, then the body, and only then does the host see the call. The tests
 * also check that one call never produces replies on both routes.
 */
#include "platform/ipc_call.h"

#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <thread>

namespace {

using platform::HttpReply;
using platform::Invoke;

constexpr const char* token = "0123456789abcdef0123456789abcdef";
// The one accepted form of the header: the scheme with a capital B, one space, then the exact
// token.
const std::string bearer = std::string("Bearer ") + token;

// A host whose dispatcher runs a test-given function and counts calls.
class FakeHost final : public platform::BackendHost {
public:
    // Declines by default; a test that wants a call accepted replaces this function with one that
    // returns true.
    std::function<bool(Invoke)> dispatcher = [](Invoke) { return false; };
    int dispatched = 0;

    bool dispatch(Invoke invoke) override
    {
        // Counted before the function runs, so a declined call counts as dispatched too. Zero
        // therefore means that the host was never asked.
        ++dispatched;
        return dispatcher(std::move(invoke));
    }
    void run_event(const platform::RunEvent&) override { }
    const platform::Settings& settings() const override { return m_settings; }
    bool trace_ipc() const override { return false; }

private:
    platform::Settings m_settings;
};

// Collects late replies.
struct Later {
    // Replies may come from a worker thread, so the callback locks while it appends. The tests
    // read the list without the lock, once no thread can add to it.
    std::mutex mutex;
    std::vector<HttpReply> got;
    // The callback keeps a pointer to this object, so the object must outlive any responder that
    // can still answer.
    std::function<void(HttpReply)> sink()
    {
        return [this](HttpReply reply) {
            std::lock_guard lock(mutex);
            got.push_back(std::move(reply));
        };
    }
};

TEST(IpcCall, RefusesBeforeDispatching)
{
    struct Case {
        const char* name;
        std::string authorization;
        std::string body;
        int status;
        std::string answer;
    };
    // The 401 cases carry a valid body and the 400 cases a valid header, so one thing is wrong in
    // each. In the UTF-8 case the byte C3 opens a two-byte sequence, but a quote follows it.
    const std::vector<Case> cases = {
        { "no header", "", "{}", 401, "Нет доступа: неверный ключ сеанса" },
        { "bare token", token, "{}", 401, "Нет доступа: неверный ключ сеанса" },
        { "lower-case scheme", std::string("bearer ") + token, "{}", 401, "Нет доступа: неверный ключ сеанса" },
        { "short token", bearer.substr(0, bearer.size() - 1), "{}", 401, "Нет доступа: неверный ключ сеанса" },
        { "empty token", "Bearer ", "{}", 401, "Нет доступа: неверный ключ сеанса" },
        { "array body", bearer, "[1]", 400, platform::malformed_call_error("echo") },
        { "empty body", bearer, "", 400, platform::malformed_call_error("echo") },
        { "broken body", bearer, "{\"a\":", 400, platform::malformed_call_error("echo") },
        { "not UTF-8", bearer, "{\"a\":\"\xc3\"}", 400, platform::malformed_call_error("echo") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        Later later;
        auto reply = platform::handle_ipc_call(host, { "echo", c.authorization, c.body }, token, later.sink());
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        // Errors travel as JSON too: the expected body is the message as a quoted JSON string, not
        // bare text.
        EXPECT_EQ(reply->body, platform::Json(c.answer).dump());
        EXPECT_EQ(host.dispatched, 0);
        EXPECT_TRUE(later.got.empty());
    }
}

TEST(IpcCall, UnknownCommandIsA404EvenThoughItsResponderWasDropped)
{
    FakeHost host; // declines everything, dropping the responder inside dispatch
    Later later;
    // Differs from "echo" just in its capital letter, and the message repeats the name as it was
    // sent.
    auto reply = platform::handle_ipc_call(host, { "Echo", bearer, "{}" }, token, later.sink());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 404);
    EXPECT_EQ(reply->body, platform::Json(platform::unknown_command_error("Echo")).dump());
    // Dropping an unanswered responder normally yields an error reply. For a declined call the 404
    // takes its place, so nothing may reach the callback.
    EXPECT_TRUE(later.got.empty());
}

TEST(IpcCall, ADeclinedCallKeptAliveNeverAnswers)
{
    FakeHost host;
    std::optional<platform::Responder> kept;
    host.dispatcher = [&](Invoke invoke) {
        // This copy outlives dispatch, as with a host that stores the responder and then declines.
        kept = invoke.responder;
        return false;
    };
    Later later;
    auto reply = platform::handle_ipc_call(host, { "x", bearer, "{}" }, token, later.sink());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 404);
    // Neither answering now nor dropping the last copy may send anything, because the 404 has
    // already settled the call.
    kept->resolve(platform::Json(1));
    kept.reset();
    EXPECT_TRUE(later.got.empty());
}

TEST(IpcCall, AnswerGivenDuringDispatchComesBackAtOnce)
{
    FakeHost host;
    platform::Json seen;
    host.dispatcher = [&](Invoke invoke) {
        seen = invoke.args;
        EXPECT_EQ(invoke.command, "echo");
        // Answered before dispatch returns, so the result becomes the direct return value with
        // status 200 and the callback stays unused.
        invoke.responder.resolve(invoke.args);
        return true;
    };
    Later later;
    auto reply = platform::handle_ipc_call(host, { "echo", bearer, R"({"k":[1,"два"]})" }, token, later.sink());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, R"({"k":[1,"два"]})");
    EXPECT_EQ(seen, platform::Json::parse(R"({"k":[1,"два"]})"));
    EXPECT_TRUE(later.got.empty());
}

TEST(IpcCall, LateAnswersArriveOnceThroughTheCallback)
{
    struct Case {
        const char* name;
        std::function<void(platform::Responder)> answer;
        int status;
        std::string body;
    };
    // The first two cases answer twice to show that the second answer is discarded. The third
    // never answers, so its error comes from the destruction of the last responder.
    const std::vector<Case> cases = {
        { "result",
            [](platform::Responder r) {
                r.resolve(platform::Json { { "ok", true } });
                r.resolve(platform::Json("second answer"));
            },
            200, R"({"ok":true})" },
        { "message",
            [](platform::Responder r) {
                r.reject("Сбой");
                r.reject("second answer");
            },
            400, R"("Сбой")" },
        { "dropped", [](platform::Responder) {}, 400, platform::Json(platform::dropped_call_error()).dump() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        std::jthread worker;
        std::latch dispatched(1); // the worker answers only after dispatch returned
        host.dispatcher = [&](Invoke invoke) {
            // The responder is moved, not copied, into the worker. In the "dropped" case the error
            // can be sent only when no copy is left anywhere else.
            worker = std::jthread([responder = std::move(invoke.responder), &c, &dispatched] {
                dispatched.wait();
                c.answer(responder);
            });
            return true;
        };
        Later later;
        auto reply = platform::handle_ipc_call(host, { "task", bearer, "{}" }, token, later.sink());
        // No value means that the answer is still to come; the latch guarantees that the worker
        // has not answered yet.
        EXPECT_FALSE(reply);
        dispatched.count_down();
        // After the join the worker has finished and released its responder, so the list is
        // complete and can be read without the lock.
        worker.join();
        ASSERT_EQ(later.got.size(), 1u);
        EXPECT_EQ(later.got[0].status, c.status);
        EXPECT_EQ(later.got[0].body, c.body);
    }
}

} // namespace
