/*
 * Pins base64 encoding and decoding from four sides: known vectors in both directions, texts that
 * must be refused, the exact alphabet, and round trips for lengths 0 to 300. Together they demand
 * that a variant has one valid text for given bytes, so the decoder refuses other spellings
 * instead of repairing them. The first two tests name a variant in each case, the last two loop
 * over the shared list of variants.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using base::Base64Variant;

const char* name(Base64Variant variant)
{
    // Without a default label, compilers that check enum switches can warn when a new variant is
    // not handled here.
    switch (variant) {
    case Base64Variant::Standard:
        return "Standard";
    case Base64Variant::StandardNoPadding:
        return "StandardNoPadding";
    case Base64Variant::UrlSafe:
        return "UrlSafe";
    case Base64Variant::UrlSafeNoPadding:
        return "UrlSafeNoPadding";
    }
    return "?";
}

// Kept by hand: a variant added to the enum is reached by the alphabet and round-trip loops only
// once it is listed here.
constexpr Base64Variant all_variants[] = { Base64Variant::Standard, Base64Variant::StandardNoPadding,
    Base64Variant::UrlSafe, Base64Variant::UrlSafeNoPadding };

struct Encoding {
    std::string bytes;
    Base64Variant variant;
    std::string text;
};

TEST(Base64, EncodesAndDecodesKnownVectors)
{
    // Worked example: "fo" is 01100110 01101111, cut into 011001, 100110 and 1111 plus two zero
    // bits, that is 25, 38, 60, or "Zm8" and one "=". The bytes fb ff give 62, 63, 60, so they
    // reach both characters in which the alphabets differ. The NUL bytes need an explicit length,
    // since a plain literal would end at the first one.
    const std::vector<Encoding> cases = {
        // RFC 4648 section 10.
        { "", Base64Variant::Standard, "" },
        { "f", Base64Variant::Standard, "Zg==" },
        { "fo", Base64Variant::Standard, "Zm8=" },
        { "foo", Base64Variant::Standard, "Zm9v" },
        { "foob", Base64Variant::Standard, "Zm9vYg==" },
        { "fooba", Base64Variant::Standard, "Zm9vYmE=" },
        { "foobar", Base64Variant::Standard, "Zm9vYmFy" },
        { "f", Base64Variant::StandardNoPadding, "Zg" },
        { "fo", Base64Variant::StandardNoPadding, "Zm8" },
        { "foobar", Base64Variant::StandardNoPadding, "Zm9vYmFy" },
        // The two alphabets differ only in the last two characters.
        { "\xfb\xff", Base64Variant::Standard, "+/8=" },
        { "\xfb\xff", Base64Variant::StandardNoPadding, "+/8" },
        { "\xfb\xff", Base64Variant::UrlSafe, "-_8=" },
        { "\xfb\xff", Base64Variant::UrlSafeNoPadding, "-_8" },
        { std::string("\0\0\0", 3), Base64Variant::UrlSafe, "AAAA" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << name(c.variant) << " \"" << c.text << "\"");
        EXPECT_EQ(base::base64_encode(c.bytes, c.variant), c.text);
        // The decoder returns an optional; comparing it with a string also fails when it is empty,
        // so no separate has_value() check is needed.
        EXPECT_EQ(base::base64_decode(c.text, c.variant), c.bytes);
    }
}

TEST(Base64, RejectsEverythingButTheCanonicalText)
{
    struct Case {
        std::string text;
        Base64Variant variant;
        const char* why;
    };
    // Unused bits must be zero: in "Zm9=" the 9 is 61, binary 111101, whose last two bits belong
    // to no byte, while the valid "Zm8=" has 111100 there. Likewise "Zh" ends in 100001 where "Zg"
    // has 100000, with four bits left over. A lone "Z" carries six bits, too few for a byte.
    const std::vector<Case> cases = {
        { "Zm9v\n", Base64Variant::Standard, "trailing line feed" },
        { " Zm9v", Base64Variant::Standard, "leading space" },
        { "Zm 9v", Base64Variant::Standard, "inner space" },
        { "Zm9v!", Base64Variant::Standard, "character outside the alphabet" },
        { std::string("Zm9v\0", 5), Base64Variant::Standard, "embedded NUL" },
        { "Zm8", Base64Variant::Standard, "missing padding where it is required" },
        { "Zg=", Base64Variant::Standard, "half the padding" },
        { "Zm8==", Base64Variant::Standard, "too much padding" },
        { "Zm8=", Base64Variant::StandardNoPadding, "padding where none is allowed" },
        { "Zm8=", Base64Variant::UrlSafeNoPadding, "padding where none is allowed (URL-safe)" },
        { "Zm9=", Base64Variant::Standard, "non-zero unused bits" },
        { "Zh", Base64Variant::StandardNoPadding, "non-zero unused bits without padding" },
        { "Z", Base64Variant::StandardNoPadding, "a single character carries no byte" },
        { "Zm9vYg==Zm9v", Base64Variant::Standard, "data after the padding" },
        { "=", Base64Variant::Standard, "padding alone" },
        { "+/8=", Base64Variant::UrlSafe, "standard alphabet given to URL-safe" },
        { "-_8=", Base64Variant::Standard, "URL-safe alphabet given to standard" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << name(c.variant) << ": " << c.why);
        EXPECT_EQ(base::base64_decode(c.text, c.variant), std::nullopt);
    }
}

TEST(Base64, AcceptsExactlyTheAlphabetOfEachVariant)
{
    // Each byte value in turn in the third place of "AA?A"; four characters
    // need no padding, so the text suits every variant. Only the 64 letters
    // of the variant's own alphabet may decode; bytes from 0x80 up are the
    // case that a decoder reading characters as signed values gets wrong.
    for (auto variant : all_variants) {
        // Padding does not affect the alphabet, so the four variants fall into two pairs.
        const bool url_safe = variant == Base64Variant::UrlSafe || variant == Base64Variant::UrlSafeNoPadding;
        for (int value = 0; value < 256; ++value) {
            // Where char is signed, values from 128 up turn negative here; they match none of the
            // ranges below, so they are expected to be refused on either kind of platform.
            const char c = char(value);
            const bool in_alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                || c == (url_safe ? '-' : '+') || c == (url_safe ? '_' : '/');
            // Four characters carry exactly 24 bits, so no unused bits can cause a refusal and the
            // result depends on c alone. The value 61 gives "AA=A", padding in the middle, which
            // must fail too.
            const std::string text = std::string("AA") + c + "A";
            SCOPED_TRACE(testing::Message() << name(variant) << " byte " << value);
            EXPECT_EQ(base::base64_decode(text, variant).has_value(), in_alphabet);
        }
    }
}

TEST(Base64, RoundTripsEveryLengthAndByteInEveryVariant)
{
    // Grows by one byte at the end of each round, so it holds exactly `length` bytes while the
    // variants are checked, starting from none.
    std::string bytes;
    for (int length = 0; length <= 300; ++length) {
        for (auto variant : all_variants) {
            SCOPED_TRACE(testing::Message() << name(variant) << " length " << length);
            const std::string text = base::base64_encode(bytes, variant);
            EXPECT_EQ(base::base64_decode(text, variant), bytes);
        }
        // 37 is odd, so the values modulo 256 (11, 48, 85, ...) repeat only after 256 steps: from
        // length 256 on, the text covers every byte value.
        bytes.push_back(char(length * 37 + 11));
    }
}

} // namespace
