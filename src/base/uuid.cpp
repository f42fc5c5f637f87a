/*
 * Identifiers are held as 16 raw bytes, and text is converted to and from them two hexadecimal
 * digits per byte. Parsing first picks the textual form by length, strips any wrapper, and leaves
 * the digits to one shared routine. Random identifiers are filled by libsodium and then have their
 * fixed bits forced.
 */
#include "base/uuid.h"

#include "base/hex.h"
#include "base/sodium.h"

#include <sodium.h>

namespace base {

namespace {

// Reads 32 hexadecimal digits, with hyphens required exactly after the 8th,
// 12th, 16th and 20th digits when `hyphenated` and nowhere otherwise.
std::optional<Uuid> parse_digits(std::string_view text, bool hyphenated)
{
    // This exact length keeps every later index in range: 16 pairs of digits, plus 4 hyphens when
    // hyphenated.
    if (text.size() != (hyphenated ? 36u : 32u))
        return std::nullopt;
    Uuid uuid;
    size_t pos = 0;
    for (size_t i = 0; i < 16; ++i) {
        // Here i counts bytes, not characters, so 4 means after the 8th digit.
        if (hyphenated && (i == 4 || i == 6 || i == 8 || i == 10)) {
            if (text[pos] != '-')
                return std::nullopt;
            ++pos;
        }
        const int high = hex_digit_value(text[pos]);
        const int low = hex_digit_value(text[pos + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        uuid.bytes[i] = uint8_t(high << 4 | low);
        pos += 2;
    }
    return uuid;
}

} // namespace

std::string Uuid::to_string() const
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0f];
    }
    return text;
}

Uuid random_uuid_v4()
{
    // libsodium has to be initialised before random bytes are drawn.
    ensure_sodium();
    Uuid uuid;
    randombytes_buf(uuid.bytes.data(), uuid.bytes.size());
    // Only the high four bits change, so b7 becomes 47; below, the top two bits become 10, so ff
    // becomes bf.
    uuid.bytes[6] = uint8_t((uuid.bytes[6] & 0x0f) | 0x40);
    uuid.bytes[8] = uint8_t((uuid.bytes[8] & 0x3f) | 0x80);
    return uuid;
}

std::optional<Uuid> parse_uuid(std::string_view text)
{
    constexpr std::string_view urn_prefix = "urn:uuid:";
    // Each length belongs to one form: 38 is 36 plus two braces, 45 is 36 plus the nine-character
    // prefix, which must be lower case.
    switch (text.size()) {
    case 32:
        return parse_digits(text, false);
    case 36:
        return parse_digits(text, true);
    case 38:
        if (text.front() != '{' || text.back() != '}')
            return std::nullopt;
        return parse_digits(text.substr(1, 36), true);
    case 45:
        if (!text.starts_with(urn_prefix))
            return std::nullopt;
        return parse_digits(text.substr(urn_prefix.size()), true);
    default:
        return std::nullopt;
    }
}

} // namespace base
