#include "base/base64.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

// Any text: decoding must not crash, and whatever decodes must encode back to
// exactly the same text (strict decoding accepts only canonical encodings).
// Any bytes: encoding then decoding gives the bytes back.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string_view const input(reinterpret_cast<char const*>(data), size);
    for (auto variant : { base::Base64Variant::Standard, base::Base64Variant::StandardNoPadding,
             base::Base64Variant::UrlSafe, base::Base64Variant::UrlSafeNoPadding }) {
        if (auto const bytes = base::base64_decode(input, variant)) {
            if (base::base64_encode(*bytes, variant) != input)
                std::abort();
        }
        if (base::base64_decode(base::base64_encode(input, variant), variant) != input)
            std::abort();
    }
    return 0;
}
