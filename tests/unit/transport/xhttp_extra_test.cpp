// The XHTTP extra validator at the bounds of each rule.

#include "support/result_matchers.h"
#include "transport/xhttp_extra.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Every refusal carries this one message, so the tests show that a text was refused but not which
// rule did it.
constexpr const char* REFUSED = "Неподдерживаемые расширенные параметры XHTTP";

TEST(ParseXhttpExtra, AcceptsKnownKeysWithinTheirRulesUnchanged)
{
    // The numbers sit on the edges of the accepted ranges: 8193 to 16000000, 1 to 1024 and 0 to
    // 60000. Results are compared as parsed values, so the spaces in the last entry do not matter.
    const std::string accepted[] = {
        R"({})",
        R"({"scMaxEachPostBytes":16000000})",
        R"({"scMaxEachPostBytes":8193})",
        R"({"scMaxBufferedPosts":1})",
        R"({"scMaxBufferedPosts":1024})",
        R"({"scMinPostsIntervalMs":0})",
        R"({"scMinPostsIntervalMs":60000})",
        R"({"uplinkHTTPMethod":"POST"})",
        R"({"uplinkHTTPMethod":"OPTIONS"})",
        R"({"noSSEHeader":true,"noGRPCHeader":false})",
        R"( { "noSSEHeader" : false , "scMaxBufferedPosts" : 30 } )",
    };
    for (const auto& text : accepted)
        EXPECT_THAT(transport::parse_xhttp_extra(text), HasValueThat(nlohmann::json::parse(text))) << text;
    // The empty text stands apart from the list because `nlohmann::json::parse` throws on it,
    // while the validator takes it as an empty object.
    EXPECT_THAT(transport::parse_xhttp_extra(""), HasValueThat(nlohmann::json::object()));
}

TEST(ParseXhttpExtra, RefusesEverythingElse)
{
    // Some entries are refused for how a number is written and not for its size: -0, 5.0 and 1e2
    // equal whole numbers within the range. The last entry is an ordinary literal because a raw
    // string would keep \xFF as four characters instead of making the one byte that is invalid in
    // UTF-8.
    const std::string refused[] = {
        R"({"scMaxEachPostBytes":16000001})",
        R"({"scMaxEachPostBytes":0})",
        R"({"scMaxEachPostBytes":1})",
        R"({"scMaxEachPostBytes":8192})",
        R"({"scMaxBufferedPosts":0})",
        R"({"scMaxBufferedPosts":1025})",
        R"({"scMinPostsIntervalMs":60001})",
        R"({"scMinPostsIntervalMs":-1})",
        R"({"scMinPostsIntervalMs":-0})",
        R"({"scMaxBufferedPosts":5.0})",
        R"({"scMaxBufferedPosts":1e2})",
        R"({"scMaxBufferedPosts":"5"})",
        R"({"scMaxEachPostBytes":99999999999999999999999})",
        R"({"uplinkHTTPMethod":"GET"})",
        R"({"uplinkHTTPMethod":"post"})",
        R"({"uplinkHTTPMethod":null})",
        R"({"noSSEHeader":"true"})",
        R"({"noSSEHeader":1})",
        R"({"xPaddingBytes":"100-1000"})",
        R"({"headers":{}})",
        R"({"noSSEHeader":true,"downloadSettings":{}})",
        R"([])",
        R"("text")",
        R"(null)",
        R"({"noSSEHeader":true)",
        R"({"noSSEHeader":true} x)",
        "{\"uplinkHTTPMethod\":\"\xFF\"}",
    };
    for (const auto& text : refused)
        EXPECT_THAT(transport::parse_xhttp_extra(text), HasError(REFUSED)) << text;
}

TEST(ParseXhttpExtra, LimitsTheTextTo4096Bytes)
{
    const std::string object = R"({"noSSEHeader":true})";
    // Trailing spaces are valid JSON, so length is the only thing that changes. The object has 20
    // bytes and gets 4076 spaces; one more space makes 4097 and must be refused.
    const std::string at_limit = object + std::string(4096 - object.size(), ' ');
    EXPECT_THAT(transport::parse_xhttp_extra(at_limit), HasValue());
    EXPECT_THAT(transport::parse_xhttp_extra(at_limit + " "), HasError(REFUSED));
}

} // namespace
