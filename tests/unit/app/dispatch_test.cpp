/*
 * Checks the command table, the dispatcher's answer to an unknown name, and the command-line
 * parser. The table tests walk the real table, so a newly added command is held to the naming
 * rules without a change here. The parser tests compare parsed fields and then the inputs that
 * must be refused.
 */
#include "app/commands.h"
#include "app/options.h"
#include "support/result_matchers.h"

#include <gtest/gtest.h>

#include <set>

namespace app {
namespace {

TEST(CommandTable, NamesAreUniqueSnakeCaseAndWithinTheLengthRange)
{
    std::set<std::string_view> seen;
    for (const auto& command : command_table().commands()) {
        SCOPED_TRACE(command.name);
        // insert reports false for a name already seen, which exposes duplicates.
        EXPECT_TRUE(seen.insert(command.name).second);
        EXPECT_GE(command.name.size(), 8u);
        EXPECT_LE(command.name.size(), 22u);
        EXPECT_EQ(command.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos);
        // Compares addresses: find must return this very entry, so the loop has to bind by
        // reference.
        EXPECT_EQ(command_table().find(command.name), &command);
    }
}

TEST(CommandTable, MatchesWholeNamesExactly)
{
    // Near misses of one name: wrong case, cut short, trailing space, hyphen; then an empty name
    // and one beyond the 22-character limit.
    for (std::string_view name : { "Get_subscription", "get_subscriptio", "get_subscription ", "get-subscription", "",
             "a_name_that_is_much_longer_than_any_command" }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(command_table().find(name), nullptr);
    }
}

TEST(Dispatch, UnknownNameIsNotAnswered)
{
    bool answered = false;
    platform::Responder responder([&](platform::Reply) { answered = true; });
    auto app = platform::Builder(platform::default_settings()).build();
    EXPECT_FALSE(dispatch(app.handle(), { "Get_subscription", platform::Json::object(), responder }));
    // A false return must leave the responder unused, both by its own state and by its callback.
    EXPECT_FALSE(responder.answered());
    EXPECT_FALSE(answered);
}

struct OptionsCase {
    std::vector<std::string> args;
    bool ok;
};

TEST(Options, ParsesTheCommandLine)
{
    auto parsed
        = parse_options({ "--dev-host", "--port", "8123", "--dev-profile", "/p.json", "tovalkvpn://import?x", "b" });
    // Stops the test here on failure, because the lines below dereference the result.
    ASSERT_THAT(parsed, HasValue());
    EXPECT_TRUE(parsed->dev_host);
    EXPECT_EQ(parsed->port, 8123);
    EXPECT_EQ(parsed->dev_profile, std::filesystem::path("/p.json"));
    EXPECT_EQ(parsed->urls, (std::vector<std::string> { "tovalkvpn://import?x", "b" }));
    // A restart gets the options with their values, never the links.
    EXPECT_EQ(parse_options({ "tovalkvpn://import?x", "--dev-host", "--port", "8123", "b", "--dev-profile", "/p.json" })
                  ->options_only,
        (std::vector<std::string> { "--dev-host", "--port", "8123", "--dev-profile", "/p.json" }));
    EXPECT_FALSE(parsed->automation) << "a WebDriver may drive the window only when asked for";
    EXPECT_FALSE(parse_options({})->automation);
    EXPECT_TRUE(parse_options({ "--automation", "--dev-profile", "/p.json" })->automation);

    // Missing values, a port above 65535, trailing text after digits, and an unknown option.
    const std::vector<OptionsCase> bad = {
        { { "--port" }, false },
        { { "--port", "70000" }, false },
        { { "--port", "12x" }, false },
        { { "--dev-profile" }, false },
        { { "--unknown" }, false },
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.args.front());
        EXPECT_FALSE(parse_options(c.args).has_value());
    }
}

} // namespace
} // namespace app
