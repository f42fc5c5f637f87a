#pragma once

// Fetching a subscription body: one HTTPS GET under fixed limits.

#include "base/result.h"
#include "base/url/url.h"
#include "platform/settings.h"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace subscription {

// The largest body accepted, in bytes (1 MiB).
inline constexpr std::uint64_t MAX_SUBSCRIPTION_BYTES = 1048576;

// Sent with every subscription download: "TovalkVPN-Desktop/" and the version.
std::string subscription_user_agent();

// A downloaded body with the provider's two informational headers, as sent
// (none when absent; the last one when repeated).
struct Download {
    std::string body;
    std::optional<std::string> userinfo; // "subscription-userinfo"
    std::optional<std::string> update_interval; // "profile-update-interval"
};

// Downloads the body of a validated link. The bytes are returned as they
// arrived; deciding what they contain is the share-link parser's job.
// `settings` supplies the extra certificate authority, if any; stopping
// `stop` (the process shutting down) ends the download early.
[[nodiscard]] base::Result<Download> download_subscription(
    const platform::Settings& settings, const base::Url& url, std::stop_token stop = {});

} // namespace subscription
