#include "onboarding/offer_store.h"

#include "base/url/url.h"
#include "base/uuid.h"

namespace onboarding {

platform::OrderedJson ImportOffer::to_json() const
{
    return platform::OrderedJson { { "id", id }, { "host", host } };
}

Onboarding::Onboarding(Clock clock)
    : m_clock(std::move(clock))
{
}

Onboarding::Onboarding(Onboarding&& other) noexcept
    : m_clock(std::move(other.m_clock))
{
    std::lock_guard lock(other.m_mutex);
    m_pending = std::move(other.m_pending);
}

bool Onboarding::is_fresh(const Pending& pending) const
{
    // The age is cut to whole seconds, so 1.9 s counts as 1; an age equal to the lifetime is
    // already stale.
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(m_clock() - pending.received_at);
    return elapsed < OFFER_LIFETIME;
}

bool Onboarding::offer(std::string link)
{
    std::lock_guard lock(m_mutex);
    // A fresh offer is not replaced; a stale one is overwritten below.
    if (m_pending && is_fresh(*m_pending))
        return false;
    m_pending = Pending { base::random_uuid_v4().to_string(), std::move(link), m_clock() };
    return true;
}

std::optional<ImportOffer> Onboarding::pending()
{
    std::lock_guard lock(m_mutex);
    if (!m_pending)
        return std::nullopt;
    if (!is_fresh(*m_pending)) {
        m_pending.reset();
        return std::nullopt;
    }
    // Offers hold validated subscription links, so the link parses.
    auto url = base::Url::parse(m_pending->url);
    return ImportOffer { m_pending->id, url ? url->hostname() : std::string() };
}

base::Result<std::string> Onboarding::link_for(std::string_view id) const
{
    std::lock_guard lock(m_mutex);
    if (!m_pending || m_pending->id != id || !is_fresh(*m_pending))
        return base::fail(base::ErrorKind::not_found, std::string(STALE_OFFER));
    return m_pending->url;
}

void Onboarding::dismiss(std::string_view id)
{
    std::lock_guard lock(m_mutex);
    // The id must match, so a late dismissal of an old offer leaves a newer one alone.
    if (m_pending && m_pending->id == id)
        m_pending.reset();
}

} // namespace onboarding
