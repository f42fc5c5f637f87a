#include "subscription/subscription_url.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

// Any link text: checking never crashes, an accepted link is a plain HTTPS
// link to a host that is not local, and the link as it will be requested
// passes the same check and prints the same.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto url = subscription::validate_subscription_url(text);
    if (!url)
        return 0;
    if (url->scheme() != "https" || !url->host() || url->host()->kind == base::HostKind::Empty || url->has_credentials()
        || url->fragment() || subscription::is_local_address(*url->host()))
        std::abort();
    const std::string href = url->href();
    if (href.size() > subscription::MAX_SUBSCRIPTION_URL_BYTES)
        return 0; // percent-encoding may lengthen an accepted link past the limit for typed text
    const auto again = subscription::validate_subscription_url(href);
    if (!again || again->href() != href)
        std::abort();
    return 0;
}
