/*
 * Checks how a CommandTable turns a named call with JSON arguments into exactly one reply.
 * dispatch() looks the name up, compares the arguments with the command's declaration, then runs
 * the body inline or as a task and sends the outcome to the call's Responder. An unknown name gets
 * no reply, only a false result. The tests go through these stages from the argument check alone
 * to whole calls, for which a helper waits on a future because a task may answer later.
 */
#include "platform/commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>

namespace platform {
namespace {

// The check returns nothing when the arguments fit and an error text otherwise. Keys are
// case-sensitive, unknown keys are ignored, and null does not count as a string. An array is
// checked element by element: an empty one passes, but ["/a",2] fails because of its second
// element.
TEST(CommandDispatch, ArgumentsAreCheckedByKeyAndType)
{
    // The body can be null because check_arguments reads only the declaration.
    const Command command { "start_vpn", Runs::Task,
        { { "mode", ArgumentType::String }, { "selectedPaths", ArgumentType::StringArray } }, nullptr };
    const std::vector<std::pair<const char*, bool>> cases = {
        { R"({"mode":"full","selectedPaths":[]})", true },
        { R"({"mode":"full","selectedPaths":["/a","/b"],"extra":1})", true },
        { R"({"selectedPaths":[]})", false },
        { R"({"mode":null,"selectedPaths":[]})", false },
        { R"({"mode":1,"selectedPaths":[]})", false },
        { R"({"mode":"full"})", false },
        { R"({"mode":"full","selectedPaths":"/a"})", false },
        { R"({"mode":"full","selectedPaths":["/a",2]})", false },
        { R"({"Mode":"full","selectedPaths":[]})", false },
    };
    for (const auto& [args, ok] : cases) {
        SCOPED_TRACE(args);
        auto error = check_arguments(command, Json::parse(args));
        EXPECT_EQ(!error.has_value(), ok) << error.value_or("");
    }

    // Booleans are not converted from other types: 0 and the string "true" are refused just like
    // null.
    const Command toggle { "set_preferences", Runs::Task, { { "keepInTray", ArgumentType::Boolean } }, nullptr };
    for (const auto& [args, ok] : std::vector<std::pair<const char*, bool>> {
             { R"({"keepInTray":true})", true },
             { R"({"keepInTray":false})", true },
             { R"({"keepInTray":0})", false },
             { R"({"keepInTray":"true"})", false },
             { R"({"keepInTray":null})", false },
         }) {
        SCOPED_TRACE(args);
        auto error = check_arguments(toggle, Json::parse(args));
        EXPECT_EQ(!error.has_value(), ok) << error.value_or("");
    }
    // The error names the command, the offending key and the expected type, here for an argument
    // that is absent altogether.
    EXPECT_EQ(check_arguments(toggle, Json::object()), argument_error("set_preferences", "keepInTray", "boolean"));
}

// Calls one command and waits (at most 10 s) for its one answer.
Reply call(const CommandTable& table, const char* name, Json args = Json::object())
{
    // The promise is shared because it cannot be copied itself, and because a late answer must
    // still find it alive after this function has given up waiting.
    auto answer = std::make_shared<std::promise<Reply>>();
    // A promise takes one value only, so a second answer would make set_value throw instead of
    // replacing the first.
    Responder responder([answer](Reply reply) { answer->set_value(std::move(reply)); });
    auto app = Builder(default_settings()).build();
    EXPECT_TRUE(table.dispatch(app.handle(), { name, std::move(args), responder }));
    auto future = answer->get_future();
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << name << " did not answer within 10 s";
        // The failure above does not stop the test, so the caller gets an error reply with an
        // empty body to compare.
        return { Reply::Kind::Error, "" };
    }
    return future.get();
}

// Covers each way a call can end: a value, a returned failure, an exception and refused arguments.
// Bodies are JSON text, so even an error message arrives in quotes. An exception becomes an error
// reply with a fixed prefix, so "boom" reaches the caller as "Внутренняя ошибка: boom".
TEST(CommandDispatch, AnswersEveryCallOnceWhateverTheBodyDoes)
{
    // The two failing bodies spell out their return type, since neither a bare failure nor a lone
    // throw tells the compiler which value type the result would hold.
    const CommandTable table({
        { "inline_value", Runs::Inline, {}, [](const AppHandle&, const Json&) { return OrderedJson(7); } },
        { "task_failure", Runs::Task, {},
            [](const AppHandle&, const Json&) -> base::Result<OrderedJson> {
                return base::fail(base::ErrorKind::system, "Нет связи");
            } },
        { "task_throws", Runs::Task, {},
            [](const AppHandle&, const Json&) -> base::Result<OrderedJson> { throw std::runtime_error("boom"); } },
        { "needs_text", Runs::Inline, { { "text", ArgumentType::String } },
            [](const AppHandle&, const Json& args) { return OrderedJson(args.at("text")); } },
    });

    struct Case {
        const char* name;
        Json args;
        Reply::Kind kind;
        std::string body;
    };
    // The last row leaves out the text argument: the reply is the argument error, which shows that
    // the check comes before the body and its args.at("text").
    const std::vector<Case> cases = {
        { "inline_value", Json::object(), Reply::Kind::Ok, "7" },
        { "task_failure", Json::object(), Reply::Kind::Error, R"("Нет связи")" },
        { "task_throws", Json::object(), Reply::Kind::Error, R"("Внутренняя ошибка: boom")" },
        { "needs_text", Json { { "text", "а" } }, Reply::Kind::Ok, R"("а")" },
        { "needs_text", Json::object(), Reply::Kind::Error,
            Json(argument_error("needs_text", "text", "string")).dump() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = call(table, c.name, c.args);
        EXPECT_EQ(reply.kind, c.kind);
        EXPECT_EQ(reply.body, c.body);
    }
}

// A command declared with typed arguments lists each key once for the
// dispatcher's check and hands the body the values in the declared order.
TEST(CommandDispatch, TypedArgumentsAreDeclaredOnceAndArriveTyped)
{
    const CommandTable table({
        command("typed_arguments", Runs::Task,
            takes(TextArg { "mode" }, TextListArg { "selectedPaths" }, FlagArg { "keepInTray" }),
            [](const AppHandle&, const std::string& mode, const std::vector<std::string>& paths, bool keep) {
                return OrderedJson { mode, paths.size(), keep };
            }),
        command("no_arguments", Runs::Inline, [](const AppHandle&) { return OrderedJson("done"); }),
    });
    const auto& typed = table.commands()[0];
    // Stops the test on a wrong count, because the loop below indexes the arguments by position.
    ASSERT_EQ(typed.arguments.size(), 3u);
    const std::vector<std::pair<std::string_view, ArgumentType>> declared = { { "mode", ArgumentType::String },
        { "selectedPaths", ArgumentType::StringArray }, { "keepInTray", ArgumentType::Boolean } };
    for (std::size_t i = 0; i < declared.size(); ++i) {
        EXPECT_EQ(typed.arguments[i].key, declared[i].first);
        EXPECT_EQ(typed.arguments[i].type, declared[i].second);
    }
    EXPECT_EQ(typed.runs, Runs::Task);
    // A command declared without takes() has an empty argument list, so there is nothing to check
    // before its body runs.
    EXPECT_TRUE(table.commands()[1].arguments.empty());

    // The keys are given in another order than declared, yet the body gets mode, paths and flag by
    // declaration; with two paths the reply is ["selected",2,true].
    auto reply = call(table, "typed_arguments",
        Json { { "keepInTray", true }, { "mode", "selected" }, { "selectedPaths", { "/a", "/b" } } });
    EXPECT_EQ(reply.kind, Reply::Kind::Ok);
    EXPECT_EQ(reply.body, R"(["selected",2,true])");
    // The empty path list is accepted, so the error is about the missing flag.
    reply = call(table, "typed_arguments", Json { { "mode", "selected" }, { "selectedPaths", Json::array() } });
    EXPECT_EQ(reply.kind, Reply::Kind::Error);
    EXPECT_EQ(reply.body, Json(argument_error("typed_arguments", "keepInTray", "boolean")).dump());
    EXPECT_EQ(call(table, "no_arguments").body, R"("done")");
}

// Only the exact name matches: a shortened, lengthened, differently cased or empty one finds
// nothing. The responder then stays unused, which leaves the answer to the caller of dispatch().
TEST(CommandDispatch, UnknownNamesAreLeftUnanswered)
{
    // The null body is never run here, because the one matching name is only looked up and not
    // dispatched.
    const CommandTable table({ { "short", Runs::Inline, {}, nullptr } });
    // find() returns a pointer to the table's own entry and not to a copy, so it is valid only as
    // long as the table.
    EXPECT_EQ(table.find("short"), &table.commands()[0]);
    bool answered = false;
    Responder responder([&](Reply) { answered = true; });
    auto app = Builder(default_settings()).build();
    for (const char* name : { "shor", "Short", "shorts", "a_name_longer_than_any_in_the_table", "" }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(table.find(name), nullptr);
        EXPECT_FALSE(table.dispatch(app.handle(), { name, Json::object(), responder }));
    }
    EXPECT_FALSE(answered);
}

} // namespace
} // namespace platform
