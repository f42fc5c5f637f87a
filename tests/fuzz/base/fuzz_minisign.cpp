#include "base/minisign.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

// Any bytes as a Minisign public-key text and as a signature text: reading
// must not crash, and whatever reads as both can be checked against any
// bytes without crashing; a signature over nothing by a key that is all
// zeros never holds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto key = base::parse_minisign_public_key(text);
    const auto signature = base::parse_minisign_signature(text);
    if (signature) {
        base::MinisignPublicKey zero;
        zero.key_id = signature->key_id;
        if (base::verify_minisign(text, *signature, zero) == base::MinisignCheck::Valid)
            std::abort();
    }
    if (key && signature)
        std::abort(); // two lines and four lines at once cannot both be
    return 0;
}
