#include "controller/ready_file.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

// Any bytes in the ready file: parsing must not crash, and whatever parses
// must be two ids that print back to tokens of the file (leading zeros and a
// plus sign aside).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto tokens = controller::ready_file_tokens(input);
    const auto ready = controller::parse_ready_file(input);
    if (ready.has_value() && tokens.size() != 2)
        std::abort();
    for (std::string_view token : tokens) {
        const auto pid = controller::parse_process_id(token);
        if (!pid)
            continue;
        std::string digits(token.starts_with('+') ? token.substr(1) : token);
        digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
        if (std::to_string(*pid) != digits)
            std::abort();
    }
    return 0;
}
