/*
 * Pins down which spellings of a UUID are accepted and that printing yields one canonical form, in
 * lower case with hyphens. One table of spellings must lead to the same bytes, and a table of near
 * misses must give no value. Generated version 4 values are printed, checked for their marker
 * digits and parsed back. The tests share only the canonical constant and may run in any order.
 */
#include "base/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// All sixteen bytes differ, so a swapped or dropped byte shows up in the printed text.
constexpr char canonical[] = "0123abcd-4567-89ef-a0b1-c2d3e4f5a6b7";

TEST(Uuid, ParsesEveryStandardForm)
{
    const std::vector<std::string> forms = {
        "0123abcd-4567-89ef-a0b1-c2d3e4f5a6b7",
        "0123ABCD-4567-89EF-A0B1-C2D3E4F5A6B7",
        "0123aBcD-4567-89eF-a0B1-c2d3E4f5a6b7",
        "0123abcd456789efa0b1c2d3e4f5a6b7",
        "0123ABCD456789EFA0B1C2D3E4F5A6B7",
        "{0123abcd-4567-89ef-a0b1-c2d3e4f5a6b7}",
        "{0123ABCD-4567-89EF-A0B1-C2D3E4F5A6B7}",
        "urn:uuid:0123abcd-4567-89ef-a0b1-c2d3e4f5a6b7",
        "urn:uuid:0123ABCD-4567-89EF-A0B1-C2D3E4F5A6B7",
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form);
        const auto uuid = base::parse_uuid(form);
        ASSERT_TRUE(uuid.has_value());
        EXPECT_EQ(uuid->to_string(), canonical);
        // The end bytes are checked directly because a parser and a printer that both reversed the
        // order would still reproduce the text.
        EXPECT_EQ(uuid->bytes[0], 0x01);
        EXPECT_EQ(uuid->bytes[15], 0xb7);
    }
}

TEST(Uuid, RejectsAnythingElse)
{
    // The misplaced hyphens keep the length at 36, so a length check alone cannot reject them. The
    // sign cases matter because C number conversions such as strtol read "+7" as 7.
    const std::vector<std::string> texts = {
        "",
        "0123abcd-4567-89ef-a0b1-c2d3e4f5a6b", // one digit short
        "0123abcd-4567-89ef-a0b1-c2d3e4f5a6b70", // one digit long
        "0123abcd-4567-89ef-a0b1c-2d3e4f5a6b7", // hyphen misplaced
        "0123abcd4-567-89ef-a0b1-c2d3e4f5a6b7", // hyphen misplaced
        "0123abcd-4567-89ef-a0b1-c2d3e4f5a6bg", // not hexadecimal
        "0123abcd_4567_89ef_a0b1_c2d3e4f5a6b7", // wrong separator
        " 0123abcd-4567-89ef-a0b1-c2d3e4f5a6b7", // leading space
        "0123abcd-4567-89ef-a0b1-c2d3e4f5a6b7\n", // trailing line feed
        "{0123abcd-4567-89ef-a0b1-c2d3e4f5a6b7", // unclosed brace
        "(0123abcd-4567-89ef-a0b1-c2d3e4f5a6b7)", // wrong brackets
        "{0123abcd456789efa0b1c2d3e4f5a6b7}", // braces need the hyphens
        "urn:uuid:0123abcd456789efa0b1c2d3e4f5a6b7", // URN needs the hyphens
        "urn:uuid:{0123abcd-4567-89ef-a0b1-c2d3e4f5a6b7}",
        "urn:guid:0123abcd-4567-89ef-a0b1-c2d3e4f5a6b7",
        "0123abcd-4567-89ef-a0b1-c2d3e4f5a6+7", // sign where a digit belongs
        "+123abcd-4567-89ef-a0b1-c2d3e4f5a6b7",
    };
    for (const auto& text : texts) {
        // The quotes make the empty text and the leading space visible in the trace.
        SCOPED_TRACE(testing::Message() << '"' << text << '"');
        EXPECT_EQ(base::parse_uuid(text), std::nullopt);
    }
}

TEST(Uuid, RandomVersion4HasItsMarkersAndDiffers)
{
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const auto uuid = base::random_uuid_v4();
        const std::string text = uuid.to_string();
        SCOPED_TRACE(text);
        // Must stop the test on failure, since the next checks index into the text. Position 14
        // (8+1+4+1) opens the third group and holds the version; position 19 opens the fourth,
        // where the variant bits 10 leave only 8, 9, a or b.
        ASSERT_EQ(text.size(), 36u);
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);
        EXPECT_EQ(text.find_first_not_of("0123456789abcdef-"), std::string::npos);
        EXPECT_EQ(base::parse_uuid(text), uuid);
        seen.insert(text);
    }
    // A version 4 UUID has 122 random bits, so a repeat among 64 values points to a broken
    // generator, not to chance.
    EXPECT_EQ(seen.size(), 64u);
}

} // namespace
