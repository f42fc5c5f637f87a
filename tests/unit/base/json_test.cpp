#include "base/json.h"

#include "support/result_matchers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Json, ParseAcceptsOneValueAndNothingElse)
{
    struct Case {
        std::string text;
        bool valid;
    };
    std::vector<Case> const cases = {
        { "{\"a\":1}", true },
        { "  [1, 2]\n", true },
        { "\"text\"", true },
        { "null", true },
        { "", false },
        { "{\"a\":1", false },
        { "{\"a\":1} {}", false },
        { "{\"a\":1} // note", false },
        { "{'a':1}", false },
        { "\"\xff\"", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << '"');
        EXPECT_EQ(base::parse_json(c.text).has_value(), c.valid);
    }
    EXPECT_EQ(base::parse_json("{\"b\":2,\"a\":1}")->dump(), "{\"a\":1,\"b\":2}");
    EXPECT_EQ(base::parse_json<nlohmann::ordered_json>("{\"b\":2,\"a\":1}")->dump(), "{\"b\":2,\"a\":1}");
}

TEST(Json, DumpReportsInvalidUtf8InsteadOfThrowing)
{
    nlohmann::json const good = { { "z", 1 }, { "a", { 1, 2 } } };
    EXPECT_THAT(base::dump_json(good), HasValueThat(std::string("{\"a\":[1,2],\"z\":1}")));
    EXPECT_THAT(base::dump_json(good, 2), HasValueThat(std::string("{\n  \"a\": [\n    1,\n    2\n  ],\n  \"z\": 1\n}")));

    nlohmann::json const bad = { { "name", "\xff" } };
    auto const dumped = base::dump_json(bad);
    ASSERT_FALSE(dumped.has_value());
    EXPECT_NE(dumped.error().find("invalid UTF-8 byte"), std::string::npos) << dumped.error();
    EXPECT_EQ(base::dump_json_lossy(bad), "{\"name\":\"\xef\xbf\xbd\"}");
}

} // namespace
