#include "subscription/subscription_url.h"

namespace subscription {

namespace {

bool in_ipv4_block(std::uint32_t address, std::uint32_t block, int prefix_length)
{
    const std::uint32_t mask = prefix_length == 0 ? 0 : ~std::uint32_t { 0 } << (32 - prefix_length);
    return (address & mask) == block;
}

bool is_local_ipv4(std::uint32_t address)
{
    return address == 0 || in_ipv4_block(address, 0x0A000000, 8) || in_ipv4_block(address, 0x7F000000, 8)
        || in_ipv4_block(address, 0xAC100000, 12) || in_ipv4_block(address, 0xC0A80000, 16)
        || in_ipv4_block(address, 0xA9FE0000, 16) || in_ipv4_block(address, 0x64400000, 10);
}

} // namespace

bool is_local_address(const base::Host& host)
{
    switch (host.kind) {
    case base::HostKind::Ipv4:
        return is_local_ipv4(host.ipv4);
    case base::HostKind::Ipv6: {
        const base::Ipv6Address& pieces = host.ipv6;
        bool leading_zero = true;
        for (std::size_t i = 0; i < 5; ++i)
            leading_zero = leading_zero && pieces[i] == 0;
        // An IPv4 address carried in the last 32 bits, IPv4-mapped
        // (::ffff:a.b.c.d) or IPv4-compatible (::a.b.c.d), reaches the same
        // host as the IPv4 address itself. :: and ::1 are of the second form.
        if (leading_zero && (pieces[5] == 0xFFFF || pieces[5] == 0)) {
            const std::uint32_t embedded = std::uint32_t { pieces[6] } << 16 | pieces[7];
            if (pieces[5] == 0 && embedded <= 1)
                return true; // :: and ::1
            return is_local_ipv4(embedded);
        }
        const bool unique_local = (pieces[0] & 0xFE00) == 0xFC00;
        const bool link_local = (pieces[0] & 0xFFC0) == 0xFE80;
        return unique_local || link_local;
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
        return base::fail(base::ErrorKind::damaged, "Введите корректную ссылку подписки");

    auto url = base::Url::parse(text);
    if (!url)
        return base::fail(base::ErrorKind::damaged, "Некорректная ссылка подписки");

    // A fragment is refused even when empty ("https://host/#"): the link must
    // be exactly what the provider handed out, nothing appended.
    const bool plain_https = url->scheme() == "https" && url->host() && url->host()->kind != base::HostKind::Empty
        && url->username().empty() && url->password().empty() && !url->fragment();
    if (!plain_https)
        return base::fail(base::ErrorKind::unsupported, "Ссылка подписки должна быть обычной HTTPS-ссылкой");

    if (is_local_address(*url->host()))
        return base::fail(base::ErrorKind::damaged, "Локальный адрес нельзя использовать как подписку");
    return std::move(*url);
}

} // namespace subscription
