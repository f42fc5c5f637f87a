#include "connection/journal_reader.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

// Any bytes as a health journal: reading it back must not crash, must keep to
// the limit, and every text it gives the page must be valid UTF-8 (the strict
// dump throws on anything else).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    constexpr std::size_t limit = 16;
    const auto records = connection::recent_records(input, limit);
    if (records.size() > limit)
        std::abort();
    for (const auto& record : records) {
        nlohmann::json text = { record.event, record.server, record.detail.value_or("") };
        (void)text.dump();
    }
    return 0;
}
