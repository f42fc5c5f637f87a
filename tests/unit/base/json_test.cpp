/*
 * Checks the JSON helpers for parsing, dumping and pointer lookup, mostly by running tables of
 * inputs against expected outcomes. Parsing and dumping hand back results that hold either a value
 * or an error, while pointer lookup hands back an address or null. Invalid UTF-8 is tried in both
 * directions, as text to parse and as a value to dump.
 */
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
    const std::vector<Case> cases = {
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
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << '"');
        EXPECT_EQ(base::parse_json(c.text).has_value(), c.valid);
    }
    // The default JSON type sorts object keys, so "b" then "a" comes back as "a" then "b";
    // ordered_json keeps the order of the text.
    EXPECT_EQ(base::parse_json("{\"b\":2,\"a\":1}")->dump(), "{\"a\":1,\"b\":2}");
    EXPECT_EQ(base::parse_json<nlohmann::ordered_json>("{\"b\":2,\"a\":1}")->dump(), "{\"b\":2,\"a\":1}");
}

TEST(Json, DumpReportsInvalidUtf8InsteadOfThrowing)
{
    const nlohmann::json good = { { "z", 1 }, { "a", { 1, 2 } } };
    EXPECT_THAT(base::dump_json(good), HasValueThat(std::string("{\"a\":[1,2],\"z\":1}")));
    EXPECT_THAT(
        base::dump_json(good, 2), HasValueThat(std::string("{\n  \"a\": [\n    1,\n    2\n  ],\n  \"z\": 1\n}")));

    const nlohmann::json bad = { { "name", "\xff" } };
    const auto dumped = base::dump_json(bad);
    ASSERT_FALSE(dumped.has_value());
    EXPECT_NE(dumped.error().message.find("invalid UTF-8 byte"), std::string::npos) << dumped.error();
    // The lossy dump cannot fail: the byte ff becomes U+FFFD, whose UTF-8 form is ef bf bd.
    EXPECT_EQ(base::dump_json_lossy(bad), "{\"name\":\"\xef\xbf\xbd\"}");
}

TEST(Json, FindPointerLeadsOnlyToWhatExists)
{
    nlohmann::json document = nlohmann::json::parse(R"({"a":{"b":[10,{"c":"x"}]},"s":"text","k/l":1})");
    struct Case {
        std::string pointer;
        const nlohmann::json* wanted;
    };
    // The expected values are addresses inside `document`, so a lookup that returned an equal copy
    // would fail. In a pointer "~1" stands for "/", which is how "/k~1l" reaches the key "k/l".
    const std::vector<Case> cases = {
        { "", &document }, { "/a/b/0", &document["a"]["b"][0] }, { "/a/b/1/c", &document["a"]["b"][1]["c"] },
        { "/k~1l", &document["k/l"] }, { "/a/b/2", nullptr }, // past the end
        { "/a/b/x", nullptr }, // not an index
        { "/a/missing", nullptr }, { "/s/0", nullptr }, // into a scalar
        { "a", nullptr }, // not a pointer
        { "/a/b/01", nullptr }, // leading zero
    };
    const nlohmann::json& constant = document;
    for (const auto& c : cases) {
        EXPECT_EQ(base::find_pointer(constant, c.pointer), c.wanted) << c.pointer;
        EXPECT_EQ(base::find_pointer(document, c.pointer), c.wanted) << c.pointer;
    }
}

} // namespace
