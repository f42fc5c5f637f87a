#include "base/base64.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

// Any text: decoding must not crash, and whatever decodes must encode back to
// exactly the same text (strict decoding accepts only canonical encodings).
// Any bytes: encoding then decoding gives the bytes back.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (auto variant : { base::Base64Variant::Standard, base::Base64Variant::StandardNoPadding,
             base::Base64Variant::UrlSafe, base::Base64Variant::UrlSafeNoPadding }) {
        if (const auto bytes = base::base64_decode(input, variant)) {
            if (base::base64_encode(*bytes, variant) != input)
                std::abort();
        }
        if (base::base64_decode(base::base64_encode(input, variant), variant) != input)
            std::abort();
    }
    return 0;
}
