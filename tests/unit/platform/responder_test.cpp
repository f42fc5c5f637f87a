/*
 * Checks that a responder sends one reply in total, however many copies, threads or answers are
 * involved. Copies share their state: the first resolve or reject wins, later ones are ignored,
 * and if the last copy goes away unanswered an error is sent in its place. Replies collects what
 * was sent, and most tests end the responder's life in an inner scope before they count.
 */
#include "platform/app.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace {

using platform::Reply;

// Collects every reply a responder sends.
struct Replies {
    // Guards the list while replies are added, possibly from several threads at once.
    std::mutex mutex;
    std::vector<Reply> got;

    // The responder holds a pointer to this object, so it must be destroyed first; otherwise its
    // last reply would go to a dead object.
    platform::Responder responder()
    {
        return platform::Responder([this](Reply reply) {
            std::lock_guard lock(mutex);
            got.push_back(std::move(reply));
        });
    }
};

// Reads the list without locking, so threads that may still answer must be joined before the call.
void expect_one(const Replies& replies, Reply::Kind kind, const std::string& body)
{
    ASSERT_EQ(replies.got.size(), 1u);
    EXPECT_EQ(replies.got[0].kind, kind);
    EXPECT_EQ(replies.got[0].body, body);
}

TEST(Responder, AnswersExactlyOnce)
{
    struct Case {
        const char* name;
        std::function<void(const platform::Responder&)> answer;
        Reply::Kind kind;
        std::string body;
    };
    // Expected bodies are serialized JSON. Json sorts its keys, so b and a come out as a and b,
    // and an error text gets quotes and escapes. The stray byte FF is replaced by U+FFFD, the
    // bytes EF BF BD, where a strict dump would throw.
    const std::vector<Case> cases = {
        { "resolve then reject",
            [](const platform::Responder& r) {
                r.resolve(platform::Json { { "b", 1 }, { "a", 2 } });
                r.reject("поздно");
            },
            Reply::Kind::Ok, R"({"a":2,"b":1})" },
        { "reject then resolve",
            [](const platform::Responder& r) {
                r.reject("Сбой: \"кавычки\"");
                r.resolve(platform::Json(1));
            },
            Reply::Kind::Error, R"("Сбой: \"кавычки\"")" },
        { "resolve twice",
            [](const platform::Responder& r) {
                r.resolve(platform::Json(nullptr));
                r.resolve(platform::Json(2));
            },
            Reply::Kind::Ok, "null" },
        { "ordered result keeps its order",
            [](const platform::Responder& r) {
                platform::OrderedJson value;
                value["connected"] = false;
                value["message"] = "Не подключено";
                r.resolve(value);
            },
            Reply::Kind::Ok, R"({"connected":false,"message":"Не подключено"})" },
        { "invalid UTF-8 does not throw", [](const platform::Responder& r) { r.reject("\xff"); }, Reply::Kind::Error,
            "\"\xEF\xBF\xBD\"" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Replies replies;
        {
            // The scope ends the responder before the count, which also shows that destroying an
            // answered one adds no error.
            auto responder = replies.responder();
            c.answer(responder);
            EXPECT_TRUE(responder.answered());
        }
        expect_one(replies, c.kind, c.body);
    }
}

TEST(Responder, DroppedUnansweredGivesAnError)
{
    Replies replies;
    {
        auto responder = replies.responder();
        // Two copies die unanswered, yet one error is expected: it belongs to the shared state,
        // not to each copy.
        auto copy = responder;
        EXPECT_FALSE(copy.answered());
    }
    expect_one(replies, Reply::Kind::Error, platform::Json(platform::dropped_call_error()).dump());
}

TEST(Responder, CopiesShareTheOneAnswer)
{
    Replies replies;
    auto responder = replies.responder();
    auto copy = responder;
    copy.resolve(platform::Json(1));
    // The answer was given through the other copy, so this one has to see it as well.
    EXPECT_TRUE(responder.answered());
    responder.resolve(platform::Json(2));
    expect_one(replies, Reply::Kind::Ok, "1");
}

TEST(Responder, RacingThreadsStillAnswerOnce)
{
    Replies replies;
    {
        auto responder = replies.responder();
        // Declared after the responder, so the threads are joined before it is destroyed, and the
        // list is complete when the scope ends.
        std::vector<std::jthread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([responder, i] { responder.resolve(platform::Json(i)); });
    }
    ASSERT_EQ(replies.got.size(), 1u);
    // Which thread wins is open, so the body isn't checked, only that the reply is a result and
    // not the error for a dropped call.
    EXPECT_EQ(replies.got[0].kind, Reply::Kind::Ok);
}

} // namespace
