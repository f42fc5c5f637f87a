#include "onboarding/deep_link.h"

#include "base/url/form_urlencoded.h"
#include "base/url/url.h"
#include "subscription/subscription_url.h"

namespace onboarding {

namespace {

constexpr std::string_view SCHEME = "tovalkvpn";
constexpr std::string_view HOST = "import";
constexpr std::string_view QUERY_KEY = "url";

// Whether the text holds a control character, U+0000 to U+001F or U+007F to
// U+009F. Bytes are enough: C0 controls and DEL are single bytes, and the C1
// controls are 0xC2 followed by 0x80 to 0x9F, a pair that means nothing else
// even in text that is not well-formed UTF-8 (0xC2 is never a continuation).
bool has_control_character(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F)
            return true;
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F)
                return true;
        }
    }
    return false;
}

} // namespace

std::optional<std::string> subscription_link_of(std::string_view text)
{
    if (text.size() > MAX_DEEP_LINK_BYTES || has_control_character(text))
        return std::nullopt;
    const auto url = base::Url::parse(text);
    if (!url || url->scheme() != SCHEME)
        return std::nullopt;
    // A host of a non-special scheme is opaque: it is compared as written,
    // so "Import" is not "import".
    if (!url->host() || url->host()->kind != base::HostKind::Opaque || url->host()->name != HOST)
        return std::nullopt;
    if (const std::string path = url->pathname(); !path.empty() && path != "/")
        return std::nullopt;
    if (url->has_credentials() || url->port() || url->fragment())
        return std::nullopt;

    base::FormPairs pairs = base::parse_form_urlencoded(url->query().value_or(""));
    if (pairs.size() != 1 || pairs.front().first != QUERY_KEY)
        return std::nullopt;
    std::string link = std::move(pairs.front().second);
    if (has_control_character(link) || !subscription::validate_subscription_url(link))
        return std::nullopt;
    return link;
}

} // namespace onboarding
