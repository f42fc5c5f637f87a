// The offer commands and the account pages through the real dispatcher.
// Accepting an offer that imports is in the import integration tests.

#include "app/commands.h"
#include "onboarding/offer_store.h"
#include "onboarding_world.h"
#include "support/result_matchers.h"

#include <gmock/gmock.h>

#include <fstream>
#include <future>
#include <sstream>
#include <sys/stat.h>

namespace tests {
namespace {

using namespace std::chrono_literals;

// One message answers a missing offer, a wrong identifier and an expired offer alike, so the page
// cannot tell them apart.
const std::string STALE = "Ссылка устарела. Нажмите «Добавить в Tovalk VPN» на сайте ещё раз.";

// What the page would receive for a command, reduced to success or failure and the serialised
// body.
struct Answer {
    bool ok = false;
    std::string body; // the result's JSON, or the message as a JSON string
};

class OfferCommands : public OnboardingWorld {
protected:
    // Sends a command through the dispatcher and blocks until it is answered, turning the callback
    // into a return value.
    Answer call(const std::string& command, platform::Json args = platform::Json::object())
    {
        // The promise is shared with the callback, so a reply that comes after the timeout below
        // still has a live promise to write to. A second reply to one command would throw, as a
        // promise takes one value.
        auto promise = std::make_shared<std::promise<Answer>>();
        auto answer = promise->get_future();
        platform::Responder responder([promise](platform::Reply reply) {
            promise->set_value(Answer { reply.kind == platform::Reply::Kind::Ok, reply.body });
        });
        EXPECT_TRUE(app::dispatch(app->handle(), { command, std::move(args), responder })) << command;
        // A command that never answers yields a failed Answer with a readable body, so the
        // comparison in the test fails instead of the test hanging.
        if (answer.wait_for(30s) != std::future_status::ready)
            return Answer { false, "\"no answer within 30 s\"" };
        return answer.get();
    }

    // Error bodies are JSON strings, quotes included, so the expected text has to be serialised
    // the same way before comparing.
    static std::string message(const std::string& text) { return platform::Json(text).dump(); }

    // Puts a link straight into the store, without the deep-link parsing, and returns the
    // identifier of the offer now pending.
    std::string offer(const std::string& link = "https://sub.example.com/s")
    {
        EXPECT_TRUE(offers().offer(link));
        return offers().pending()->id;
    }
};

TEST_F(OfferCommands, PendingImportShowsAFreshOffersIdentifierAndHostOnly)
{
    EXPECT_EQ(call("pending_import").body, "null");
    // With nothing offered the command still succeeds as far as the page can see: the body is JSON
    // null.
    const std::string id = offer("https://sub.example.com:8443/s/TOKEN-IN-PATH?key=TOKEN-IN-QUERY");
    const Answer pending = call("pending_import");
    EXPECT_TRUE(pending.ok);
    EXPECT_EQ(pending.body, R"({"id":")" + id + R"(","host":"sub.example.com"})");
    // The link also has a port, which the host field leaves out. The path and query can hold
    // secrets, so neither may reach the page.
    EXPECT_THAT(pending.body, testing::Not(testing::HasSubstr("TOKEN")));

    // A stale offer is gone for good once the page has looked.
    now += 600s;
    EXPECT_EQ(call("pending_import").body, "null");
    // At this earlier time the offer would count as fresh again, so a null here shows that it was
    // removed and not merely hidden.
    now -= 600s;
    EXPECT_EQ(call("pending_import").body, "null");
    EXPECT_TRUE(offers().offer("https://sub.example.com/next"));
}

TEST_F(OfferCommands, AcceptRefusesAnythingButTheFreshOffersIdentifier)
{
    EXPECT_EQ(call("accept_import", { { "id", "" } }).body, message(STALE)) << "no offer at all";

    const std::string id = offer();
    // The wrong identifiers are a well-formed one that was never issued, the real one without its
    // first character, the real one with a trailing space, and one of the right length.
    for (const std::string& other :
        { std::string("00000000-0000-4000-8000-000000000000"), id.substr(1), id + " ", std::string(id.size(), 'a') }) {
        SCOPED_TRACE(other);
        const Answer answer = call("accept_import", { { "id", other } });
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.body, message(STALE));
        EXPECT_EQ(offers().pending()->id, id) << "a wrong identifier leaves the offer";
    }

    // A stale offer is refused, and stays until something removes it.
    now += 600s;
    // Exactly 600 s is already stale. Unlike pending_import, accepting does not remove the expired
    // offer.
    EXPECT_EQ(call("accept_import", { { "id", id } }).body, message(STALE));
    EXPECT_THAT(offers().link_for(id), HasError(STALE));
    // The age is now 599 s, so the link is available again, which proves that the refusal left the
    // offer in the store.
    now -= 1s;
    EXPECT_THAT(offers().link_for(id), HasValueThat(testing::Eq("https://sub.example.com/s")));
}

TEST_F(OfferCommands, AcceptWithoutAnIdentifierIsTheFrameworksError)
{
    const std::string id = offer();
    // A number where a string is expected fails while the arguments are read. The error names the
    // argument, and the offer is untouched.
    const Answer answer = call("accept_import", { { "id", 7 } });
    EXPECT_FALSE(answer.ok);
    EXPECT_THAT(answer.body, testing::HasSubstr("id"));
    EXPECT_EQ(offers().pending()->id, id);
}

// Dismissing answers null whether or not something was removed, so the page may repeat it without
// handling an error.
TEST_F(OfferCommands, DismissRemovesOnlyTheOfferWithThatIdentifier)
{
    const std::string id = offer();
    EXPECT_EQ(call("dismiss_import", { { "id", "something-else" } }).body, "null");
    EXPECT_EQ(offers().pending()->id, id);

    EXPECT_EQ(call("dismiss_import", { { "id", id } }).body, "null");
    EXPECT_EQ(call("pending_import").body, "null");
    EXPECT_EQ(call("dismiss_import", { { "id", id } }).body, "null") << "nothing left to dismiss";

    // A stale offer goes the same way, and a new link is then taken at once.
    const std::string stale = offer("https://sub.example.com/old");
    now += 900s;
    EXPECT_EQ(call("dismiss_import", { { "id", stale } }).body, "null");
    EXPECT_THAT(offers().link_for(stale), HasError(STALE));
    EXPECT_TRUE(offers().offer("https://sub.example.com/new"));
}

// Replaces the system's browser opener with a shell script, so the tests see which addresses would
// be opened and can choose the exit status.
class AccountPages : public OfferCommands {
protected:
    // A stand-in browser opener that writes its arguments down and ends with `status`.
    void opener(int status)
    {
        const auto path = dir.path() / "open";
        // Each argument goes on its own line, and ">>" appends, so several calls leave their
        // addresses in call order.
        std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << (dir.path() / "opened").string() << "'\nexit "
                            << status << "\n";
        ::chmod(path.c_str(), 0755);
        // The application was built from the earlier settings, so the new path has no effect until
        // rebuild creates it again.
        settings.tools.open = path;
        rebuild();
    }

    // When the opener never ran, the file does not exist, the stream has nothing to copy and the
    // result is an empty string.
    std::string opened() const
    {
        std::ifstream in(dir.path() / "opened");
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(AccountPages, OpenTheAccountAndPurchasePagesOnTheWebDomain)
{
    opener(0);
    EXPECT_EQ(call("open_subscription_page", { { "page", "account" } }).body, "null");
    EXPECT_EQ(call("open_subscription_page", { { "page", "buy" } }).body, "null");
    EXPECT_EQ(opened(), "https://example.test/account\nhttps://example.test/buy\n");
}

TEST_F(AccountPages, OtherPagesAreRefusedAndOpenNothing)
{
    opener(0);
    // Page names match exactly: other capitals, a trailing space, a leading slash or a full
    // address are refused.
    for (const char* page : { "Account", "BUY", "", "account ", "/account", "https://evil.example/" }) {
        SCOPED_TRACE(page);
        const Answer answer = call("open_subscription_page", { { "page", page } });
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.body, message("Неизвестная страница"));
    }
    EXPECT_EQ(opened(), "");
}

TEST_F(AccountPages, ABrowserThatDoesNotOpenNamesTheDomain)
{
    // An opener that exits with a non-zero status and one that does not exist give the same
    // message, which names the domain so the user can go there by hand.
    opener(4);
    const Answer answer = call("open_subscription_page", { { "page", "buy" } });
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.body, message("Не удалось открыть браузер. Откройте example.test вручную."));

    settings.tools.open = dir.path() / "no-such-opener";
    rebuild();
    EXPECT_EQ(call("open_subscription_page", { { "page", "account" } }).body,
        message("Не удалось открыть браузер. Откройте example.test вручную."));
}

} // namespace
} // namespace tests
