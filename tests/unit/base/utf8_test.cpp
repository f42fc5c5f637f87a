#include "base/ascii.h"
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base {
namespace {

TEST(LossyText, InvalidBytesBecomeReplacementCharacters)
{
    struct Case {
        std::string bytes;
        std::string want;
    };
    const std::vector<Case> cases = {
        { "plain", "plain" },
        { "Каталог", "Каталог" },
        { "a\xff"
          "b",
            "a\xEF\xBF\xBD"
            "b" },
        { "\xD0", "\xEF\xBF\xBD" }, // truncated two-byte sequence
        { "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD" }, // overlong encoding
        { std::string("nul\0inside", 10), std::string("nul\0inside", 10) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(utf8_replace_invalid(c.bytes), c.want);
    }
    EXPECT_EQ(ascii::trim_whitespace(" \t\nошибка контроллера \r\n"), "ошибка контроллера");
    EXPECT_EQ(ascii::trim_whitespace(" \n\t "), "");
}

TEST(Utf8, TrimsUnicodeWhiteSpaceAndStopsAtIllFormedBytes)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "\xC2\xA0 https://p.example/s\r\n", "https://p.example/s" }, // no-break space, line break
        { "\xE3\x80\x80\xE2\x80\xA8link\xE2\x80\xAF", "link" }, // ideographic space, line separator
        { " \t\n", "" }, { "\x85link\x85", "\x85link\x85" }, // a lone continuation byte is not U+0085
        { "link\xE2\x80", "link\xE2\x80" }, // a cut sequence stays
        { "\xC2\x85link", "link" }, // U+0085 itself is white space
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(trim_unicode_whitespace(text), want);
    }
}

} // namespace
} // namespace base
