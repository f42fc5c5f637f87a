#include "transport/xhttp_extra.h"

#include "base/json.h"

#include <cstdint>

namespace transport {
namespace {

constexpr std::string_view UNSUPPORTED_EXTRA_MESSAGE = "Неподдерживаемые расширенные параметры XHTTP";

// Only numbers written as plain digits qualify: the JSON reader keeps "5" unsigned, while "5.0",
// "1e3" and "-1" come out as floating-point or signed numbers.
bool is_count_within(const nlohmann::json& value, std::uint64_t low, std::uint64_t high)
{
    if (!value.is_number_unsigned())
        return false;
    // Both bounds are inclusive: with 1 and 1024, the values 1 and 1024 pass while 0 and 1025
    // fail.
    const auto number = value.get<std::uint64_t>();
    return number >= low && number <= high;
}

bool is_accepted(const std::string& key, const nlohmann::json& value)
{
    if (key == "noSSEHeader" || key == "noGRPCHeader")
        return value.is_boolean();
    if (key == "uplinkHTTPMethod")
        return value.is_string() && (value == "POST" || value == "OPTIONS");
    // Xray's XHTTP client cuts its uploads with an 8 KiB buffer and stops the whole core (a Go
    // panic at the first connection, not an error of the check) when the largest upload is not
    // bigger than that buffer.
    if (key == "scMaxEachPostBytes")
        return is_count_within(value, XRAY_UPLOAD_BUFFER_BYTES + 1, 16'000'000);
    if (key == "scMaxBufferedPosts")
        return is_count_within(value, 1, 1024);
    if (key == "scMinPostsIntervalMs")
        return is_count_within(value, 0, 60'000);
    return false;
}

} // namespace

base::Result<nlohmann::json> parse_xhttp_extra(std::string_view text)
{
    if (text.empty())
        return nlohmann::json::object();
    if (text.size() > MAX_XHTTP_EXTRA_BYTES)
        return base::fail(base::ErrorKind::unsupported, std::string(UNSUPPORTED_EXTRA_MESSAGE));
    auto extra = base::parse_json(text);
    if (!extra || !extra->is_object())
        return base::fail(base::ErrorKind::unsupported, std::string(UNSUPPORTED_EXTRA_MESSAGE));
    for (const auto& [key, value] : extra->items()) {
        if (!is_accepted(key, value))
            return base::fail(base::ErrorKind::unsupported, std::string(UNSUPPORTED_EXTRA_MESSAGE));
    }
    return std::move(*extra);
}

} // namespace transport
