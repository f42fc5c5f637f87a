#pragma once

// The connectivity probe: two HTTPS requests, at the same time, to public
// endpoints that answer a healthy request with 204 and an empty body.

#include "base/result.h"
#include "platform/settings.h"

#include <chrono>
#include <string_view>

namespace connection {

inline constexpr std::string_view PROBE_NOT_PREPARED_MESSAGE = "Не удалось подготовить проверку VPN";
inline constexpr std::string_view PROBE_USER_AGENT = "TovalkVPN-Desktop/0.1 connectivity-check";
inline constexpr std::chrono::seconds PROBE_CONNECT_TIMEOUT { 4 };
inline constexpr std::chrono::seconds PROBE_TOTAL_TIMEOUT { 6 };

// Whether each endpoint answered 204, first endpoint first. The journal calls
// them "gstatic" and "cloudflare".
struct ProbeResult {
    bool first = false;
    bool second = false;

    // The tunnel carries traffic when either endpoint answered.
    bool succeeded() const { return first || second; }
    bool operator==(const ProbeResult&) const = default;
};

// Requests both of Settings::connectivity_endpoints at once and waits for
// both; bodies are never read, redirects never followed. A new client is made
// for every probe; when it cannot be made, the probe fails with
// PROBE_NOT_PREPARED_MESSAGE. Any endpoint beyond the second is ignored, and
// a missing one counts as not answering.
[[nodiscard]] base::Result<ProbeResult> probe_connectivity(const platform::Settings& settings);

} // namespace connection
