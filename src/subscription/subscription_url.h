#pragma once

// The check every subscription link passes before anything is downloaded:
// a plain HTTPS link (no credentials, no fragment) to a host that is not
// written as a local address.

#include "base/result.h"
#include "base/url/url.h"

#include <string_view>

namespace subscription {

// The longest link text accepted, in bytes.
inline constexpr std::size_t MAX_SUBSCRIPTION_URL_BYTES = 4096;

// Returns the parsed link or the message the user sees. Host names are not
// resolved: only hosts written as IP addresses are checked for locality.
[[nodiscard]] base::Result<base::Url> validate_subscription_url(std::string_view text);

// Whether an address written in a link names this machine or a private
// network: IPv4 0.0.0.0, 10/8, 127/8, 172.16/12, 192.168/16, 169.254/16 and
// the shared 100.64/10; IPv6 ::, ::1, unique-local fc00::/7, link-local
// fe80::/10, and any IPv4-mapped (::ffff:0:0/96) or IPv4-compatible (::/96)
// address whose IPv4 address is local.
[[nodiscard]] bool is_local_address(const base::Host& host);

} // namespace subscription
