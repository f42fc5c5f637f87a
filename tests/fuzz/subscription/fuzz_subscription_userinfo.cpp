#include "subscription/usage.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

// Any header value: parsing never crashes, a usable header keeps every number
// within what the page holds, and the refresh interval stays within the week.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view header(reinterpret_cast<const char*>(data), size);
    if (const auto usage = subscription::parse_userinfo(header)) {
        const std::uint64_t max = subscription::MAX_USAGE_NUMBER;
        if (usage->upload > max || usage->download > max || usage->total > max)
            std::abort();
        if (usage->expire && (*usage->expire == 0 || *usage->expire > max))
            std::abort();
        if (header.size() > subscription::MAX_USERINFO_BYTES)
            std::abort();
    }
    if (subscription::parse_update_interval(header) > subscription::MAX_UPDATE_INTERVAL_HOURS)
        std::abort();
    return 0;
}
