#include "subscription/subscription_url.h"

namespace subscription {

namespace {

bool in_ipv4_block(std::uint32_t address, std::uint32_t block, int prefix_length)
{
    const std::uint32_t mask = prefix_length == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix_length);
    return (address & mask) == block;
}

} // namespace

bool is_local_address(const base::Host& host)
{
    switch (host.kind) {
    case base::HostKind::Ipv4: {
        const std::uint32_t address = host.ipv4;
        return address == 0 || in_ipv4_block(address, 0x0A000000, 8) || in_ipv4_block(address, 0x7F000000, 8)
               || in_ipv4_block(address, 0xAC100000, 12) || in_ipv4_block(address, 0xC0A80000, 16)
               || in_ipv4_block(address, 0xA9FE0000, 16);
    }
    case base::HostKind::Ipv6: {
        const base::Ipv6Address& pieces = host.ipv6;
        bool leading_zero = true;
        for (std::size_t i = 0; i < 7; ++i)
            leading_zero = leading_zero && pieces[i] == 0;
        const bool unspecified_or_loopback = leading_zero && (pieces[7] == 0 || pieces[7] == 1);
        const bool unique_local = (pieces[0] & 0xFE00) == 0xFC00;
        return unspecified_or_loopback || unique_local;
    }
    case base::HostKind::Domain:
    case base::HostKind::Opaque:
    case base::HostKind::Empty:
        return false;
    }
    return false;
}

base::Result<base::Url> validate_subscription_url(std::string_view text)
{
    if (text.empty() || text.size() > MAX_SUBSCRIPTION_URL_BYTES)
        return base::fail("Введите корректную ссылку подписки");

    auto url = base::Url::parse(text);
    if (!url)
        return base::fail("Некорректная ссылка подписки");

    // A fragment is refused even when empty ("https://host/#"): the link must
    // be exactly what the provider handed out, nothing appended.
    const bool plain_https = url->scheme() == "https" && url->host() && url->host()->kind != base::HostKind::Empty
                             && url->username().empty() && url->password().empty() && !url->fragment();
    if (!plain_https)
        return base::fail("Ссылка подписки должна быть обычной HTTPS-ссылкой");

    if (is_local_address(*url->host()))
        return base::fail("Локальный адрес нельзя использовать как подписку");
    return std::move(*url);
}

} // namespace subscription
