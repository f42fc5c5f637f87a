#include "base/url/form_urlencoded.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

// Any bytes decode without crashing, and the decoded pairs survive serialising and decoding again.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto pairs = base::parse_form_urlencoded(input);
    if (base::parse_form_urlencoded(base::serialize_form_urlencoded(pairs)) != pairs)
        std::abort();
    return 0;
}
