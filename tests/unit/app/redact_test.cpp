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

TEST(Redactor, AnEmptyOrRootHomeChangesNothing)
{
    Redactor redactor;
    redactor.set_home("/");
    redactor.add_secret("");
    EXPECT_EQ(redactor.apply("/usr/bin and / alone"), "/usr/bin and / alone");
}

} // namespace
} // namespace app
