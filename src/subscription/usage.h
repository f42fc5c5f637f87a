#pragma once

// What the provider tells about the subscription besides its servers: the
// traffic used and allowed and the expiry ("subscription-userinfo"), and how
// often the list should be fetched again ("profile-update-interval"). Both
// arrive as headers of the subscription download and are kept in a file of
// their own beside the stored subscription, "subscription-info.json", so that
// the subscription's own file keeps its exact format. A version that does not
// know the file leaves it alone; this one ignores it whenever it cannot be
// read, is damaged or belongs to another link.

#include "base/result.h"
#include "platform/app.h"
#include "subscription/download.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace subscription {

// The largest byte count or time accepted from the header: the largest
// integer the page's numbers hold exactly (2^53 - 1, about 8 PiB or far
// beyond any expiry date).
inline constexpr std::uint64_t MAX_USAGE_NUMBER = 9007199254740991;
// Longer header values are not read at all.
inline constexpr std::size_t MAX_USERINFO_BYTES = 1024;

// The refresh interval the provider may ask for, in hours, and the one taken
// when it asks for none.
inline constexpr std::uint64_t MAX_UPDATE_INTERVAL_HOURS = 168;
inline constexpr std::uint64_t DEFAULT_UPDATE_INTERVAL_HOURS = 24;

struct SubscriptionUsage {
    std::uint64_t upload = 0; // bytes
    std::uint64_t download = 0; // bytes
    std::uint64_t total = 0; // bytes; 0 means no limit
    std::optional<std::uint64_t> expire; // Unix seconds; none means no expiry

    bool operator==(const SubscriptionUsage&) const = default;
};

// Reads "upload=N; download=N; total=N; expire=N": members in any order, any
// of the four missing (missing counts as 0, an expiry of 0 as none), unknown
// members skipped, blanks around names and values ignored. Anything else —
// a member without "=", a known member that is not a plain decimal number
// within MAX_USAGE_NUMBER, a known member given twice, no known member at
// all, a value longer than MAX_USERINFO_BYTES — makes the whole header
// unusable: none.
[[nodiscard]] std::optional<SubscriptionUsage> parse_userinfo(std::string_view header);

// The refresh interval in hours that "profile-update-interval" asks for: a
// plain decimal number, brought into 0..MAX_UPDATE_INTERVAL_HOURS (the floor
// of refresh_interval lifts the low end). Anything else gives the default.
[[nodiscard]] std::uint64_t parse_update_interval(std::optional<std::string_view> header);

// The provider's information as kept beside the stored subscription.
struct ProviderInfo {
    std::optional<SubscriptionUsage> usage; // none: no usable header came
    std::uint64_t update_interval_hours = DEFAULT_UPDATE_INTERVAL_HOURS;
    std::int64_t fetched_at = 0; // Unix seconds of the download it came with

    bool operator==(const ProviderInfo&) const = default;
};

// How long after a successful download the list is fetched again: the
// provider's hours, never less than `floor` (one hour unless a development
// profile lowers it) nor more than a week.
[[nodiscard]] std::chrono::seconds refresh_interval(std::uint64_t hours, std::chrono::seconds floor);

// The information a download brought, stamped with the current time. A
// malformed usage header is dropped whole; it never fails the import.
[[nodiscard]] ProviderInfo provider_info(const Download& download);

// The file's exact bytes for the subscription of `subscription_url` (compact,
// sorted keys, one line feed), and the reverse: none for anything that is not
// such a record of this very link.
std::string serialize_info(const ProviderInfo& info, std::string_view subscription_url);
[[nodiscard]] std::optional<ProviderInfo> parse_info(std::string_view text, std::string_view subscription_url);

[[nodiscard]] base::Result<std::filesystem::path> info_path(const platform::AppHandle& app);

// Written after the subscription itself. Failing to write is not the
// import's failure: the stale file is then removed instead, best effort.
void store_info(const platform::AppHandle& app, const ProviderInfo& info, std::string_view subscription_url);
// Read for the stored subscription of `subscription_url`; none when there is
// nothing usable.
[[nodiscard]] std::optional<ProviderInfo> read_info(const platform::AppHandle& app, std::string_view subscription_url);

// The command `subscription_usage`: null without a stored subscription or
// without its information, else {"usage","refreshedAt","refreshIntervalSeconds"}
// in that order, "usage" being {"upload","download","total","expire"} or null.
[[nodiscard]] platform::OrderedJson subscription_usage(const platform::AppHandle& app);

} // namespace subscription
