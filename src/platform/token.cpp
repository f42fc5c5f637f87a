#include "platform/token.h"

#include "base/sodium.h"

#include <sodium.h>

namespace platform {

std::string random_token()
{
    base::ensure_sodium();
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

bool token_matches(std::string_view given, std::string_view expected)
{
    // The length of the token is no secret; its bytes are.
    if (given.size() != expected.size() || expected.empty())
        return false;
    return sodium_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

} // namespace platform
