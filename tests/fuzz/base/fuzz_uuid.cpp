#include "base/uuid.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

// Whatever parses prints as the canonical form, which parses back to the same
// identifier; the canonical form of the hyphenated input is its lower case.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string_view const input(reinterpret_cast<char const*>(data), size);
    auto const uuid = base::parse_uuid(input);
    if (!uuid)
        return 0;
    std::string const text = uuid->to_string();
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
