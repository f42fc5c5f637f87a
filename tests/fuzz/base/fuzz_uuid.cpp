#include "base/uuid.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

// Whatever parses prints as the canonical form, which parses back to the same
// identifier; the canonical form of the hyphenated input is its lower case.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto uuid = base::parse_uuid(input);
    if (!uuid)
        return 0;
    const std::string text = uuid->to_string();
    if (text.size() != 36 || base::parse_uuid(text) != uuid)
        std::abort();
    if (input.size() == 36) {
        std::string lower(input);
        for (auto& c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (lower != text)
            std::abort();
    }
    return 0;
}
