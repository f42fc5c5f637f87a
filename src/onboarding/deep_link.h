#pragma once

// The links our web site hands to the client: "tovalkvpn://import?url=…",
// the query's one "url" value being a percent-encoded subscription link.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace onboarding {

// Longer link texts are ignored; exactly this many bytes are still read.
inline constexpr std::size_t MAX_DEEP_LINK_BYTES = 16384;

// The subscription link that `text` carries, exactly as the query decodes
// it, or nothing when `text` is not an import link of our scheme: too long,
// with a control character (raw or decoded), not host "import" with an empty
// or "/" path, with credentials, a port or a fragment, not exactly one query
// pair "url", or a value the subscription link check refuses.
[[nodiscard]] std::optional<std::string> subscription_link_of(std::string_view text);

} // namespace onboarding
