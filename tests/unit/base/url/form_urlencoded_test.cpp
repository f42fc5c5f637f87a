/*
 * Checks the form-encoding parser against literal pairs, then the serialiser against exact text
 * and against the parser. Pairs are compared as an ordered list, so both order and repeats count.
 */
#include "base/url/form_urlencoded.h"

#include <gtest/gtest.h>

namespace {

using base::FormPairs;

TEST(FormUrlencoded, Parses)
{
    struct {
        const char* input;
        FormPairs pairs;
    } const cases[] = {
        { "", {} },
        { "a=1&b=2", { { "a", "1" }, { "b", "2" } } },
        { "&&a=1&&", { { "a", "1" } } }, // empty pieces are skipped
        { "a", { { "a", "" } } },
        { "a=", { { "a", "" } } },
        { "=x", { { "", "x" } } },
        { "a=b=c", { { "a", "b=c" } } }, // split at the first "=" only
        { "a+b=c+d", { { "a b", "c d" } } },
        { "%2B=%2b%20", { { "+", "+ " } } },
        { "a=%zz%4", { { "a", "%zz%4" } } }, // bad escapes stay literal
        { "x=%D0%BF%D1%80%D0%B8", { { "x", "при" } } },
        { "x=%FF", { { "x", "\xEF\xBF\xBD" } } }, // ill-formed UTF-8 is replaced
        { "a=1&a=2", { { "a", "1" }, { "a", "2" } } }, // repeats are kept, in order
        { "sni=h&alpn=h2%2Chttp%2F1.1", { { "sni", "h" }, { "alpn", "h2,http/1.1" } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(base::parse_form_urlencoded(c.input), c.pairs);
    }
}

TEST(FormUrlencoded, SerialisesSoThatParsingGivesThePairsBack)
{
    const FormPairs pairs = { { "a b", "c&d=e" }, { "", "" }, { "ключ", "*-._~!'()" } };
    const std::string text = base::serialize_form_urlencoded(pairs);
    // A space becomes "+", and "&" and "=" inside a value are escaped so that they cannot split
    // it. The empty pair is written as a lone "=", because an empty piece between two "&" would be
    // skipped when parsed back.
    EXPECT_EQ(text, "a+b=c%26d%3De&=&%D0%BA%D0%BB%D1%8E%D1%87=*-._%7E%21%27%28%29");
    EXPECT_EQ(base::parse_form_urlencoded(text), pairs);
}

} // namespace
