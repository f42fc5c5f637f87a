#include "app/redact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace app {
namespace {

TEST(Redactor, TakesOutWhatItKnowsAndWhatLooksSecret)
{
    Redactor redactor;
    redactor.set_home("/Users/anna/");
    redactor.add_secret("anna");
    redactor.add_secret("host.example.org:47311");
    redactor.add_secret("host.example.org");
    redactor.add_secret("47311");
    redactor.add_secret("hunter2-pass");
    redactor.add_secret("a1");

    struct Case {
        std::string input;
        std::string wanted;
    };
    const std::vector<Case> cases = {
        { "nothing secret here", "nothing secret here" },
        { "/Users/anna/Library/Logs", "~/Library/Logs" },
        { "/Users/annabel/x", "/Users/annabel/x" },
        { "user anna logged in", "user [скрыто] logged in" },
        { "at host.example.org:47311 now", "at [скрыто] now" },
        { "host.example.org and port 47311", "[скрыто] and port [скрыто]" },
        { "port 473110 is another number", "port 473110 is another number" },
        { "pass=hunter2-pass;", "pass=[скрыто];" },
        { "xhunter2-passx", "x[скрыто]x" },
        { "short a1, not ba1 or a12", "short [скрыто], not ba1 or a12" },
        { "link https://sub.example/s?token=abc then", "link [скрыто] then" },
        { "vless://id@host:443?x=y#name", "[скрыто]" },
        { "id 6F1C2A9E-3b4d-4e5f-8a7b-9c0d1e2f3a4b.", "id [скрыто]." },
        { "Связь нестабильна — VPN остаётся включён", "Связь нестабильна — VPN остаётся включён" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(redactor.apply(c.input), c.wanted) << c.input;
}

// Secrets that share bytes, contain one another or travel JSON-escaped leave
// no piece behind.
TEST(Redactor, OverlappingNestedAndEscapedSecretsLeaveNoPiece)
{
    Redactor redactor;
    redactor.add_secret("abcdef12");
    redactor.add_secret("ef12ghij");
    redactor.add_secret("tok-9f8e");
    redactor.add_secret("tok-9f8e7d6c");
    redactor.add_secret("pa\"ss\\wo/rd");
    redactor.add_secret("пароль-секрет");
    redactor.add_secret("ab");

    struct Case {
        std::string input;
        std::string wanted;
    };
    const std::vector<Case> cases = {
        // The second starts inside the first and reaches past it.
        { "x abcdef12ghij y", "x [скрыто] y" },
        // Side by side, each is taken out.
        { "abcdef12ef12ghij", "[скрыто][скрыто]" },
        // One secret inside another, and the shorter one alone.
        { "tok-9f8e7d6c and tok-9f8e!", "[скрыто] and [скрыто]!" },
        { "tok-9f8e7d6", "[скрыто]7d6" },
        // As written, and as a JSON string carries it.
        { R"(pa"ss\wo/rd)", "[скрыто]" },
        { R"({"p":"pa\"ss\\wo/rd"})", R"({"p":"[скрыто]"})" },
        { R"({"p":"pa\"ss\\wo\/rd"})", R"({"p":"[скрыто]"})" },
        { "пароль-секрет", "[скрыто]" },
        { R"("\u043f\u0430\u0440\u043e\u043b\u044c-\u0441\u0435\u043a\u0440\u0435\u0442")", R"("[скрыто]")" },
        // A short secret inside a long one's stretch does not cut it short,
        // and alone it still needs to stand as a whole token.
        { "ab abcdef12 cab", "[скрыто] [скрыто] cab" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(redactor.apply(c.input), c.wanted) << c.input;
}

TEST(Redactor, AnEmptyOrRootHomeChangesNothing)
{
    Redactor redactor;
    redactor.set_home("/");
    redactor.add_secret("");
    EXPECT_EQ(redactor.apply("/usr/bin and / alone"), "/usr/bin and / alone");
}

} // namespace
} // namespace app
