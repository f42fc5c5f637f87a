#include "base/base64.h"

#include "base/sodium.h"

#include <sodium.h>

namespace base {

namespace {

int sodium_variant(Base64Variant variant)
{
    switch (variant) {
    case Base64Variant::Standard:
        return sodium_base64_VARIANT_ORIGINAL;
    case Base64Variant::StandardNoPadding:
        return sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
    case Base64Variant::UrlSafe:
        return sodium_base64_VARIANT_URLSAFE;
    case Base64Variant::UrlSafeNoPadding:
        return sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    }
    return sodium_base64_VARIANT_ORIGINAL;
}

} // namespace

std::string base64_encode(std::string_view bytes, Base64Variant variant)
{
    ensure_sodium();
    const int code = sodium_variant(variant);
    // The length libsodium reports includes the terminating NUL it writes.
    const size_t capacity = sodium_base64_encoded_len(bytes.size(), code);
    std::string text(capacity, '\0');
    sodium_bin2base64(text.data(), capacity, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), code);
    text.resize(capacity - 1);
    return text;
}

std::optional<std::string> base64_decode(std::string_view text, Base64Variant variant)
{
    ensure_sodium();
    // libsodium's decoder reads characters as signed values and takes bytes
    // from 0x80 up for letters of its alphabet. Every base64 alphabet is
    // ASCII, so any such byte makes the text invalid.
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return std::nullopt;
    }
    // Every four characters carry at most three bytes; unpadded input may end
    // in a partial group, hence the rounding up.
    std::string bytes((text.size() + 3) / 4 * 3, '\0');
    size_t length = 0;
    // No characters to ignore and no end pointer: libsodium then rejects
    // anything it cannot consume completely, including stray whitespace,
    // misplaced or missing padding and non-zero trailing bits.
    const int status = sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
        text.size(), nullptr, &length, nullptr, sodium_variant(variant));
    if (status != 0)
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

} // namespace base
