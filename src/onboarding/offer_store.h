#pragma once

// `Onboarding`, the application's managed state for import offers: at most
// one subscription link that arrived by deep link and waits for the user's
// answer. The page only ever learns the offer's random identifier and the
// provider's host name.

#include "base/result.h"
#include "platform/app.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace onboarding {

// An offer is fresh while fewer whole seconds than this have passed since it
// arrived, stale from then on.
inline constexpr std::chrono::seconds OFFER_LIFETIME { 600 };

inline constexpr std::string_view STALE_OFFER = "Ссылка устарела. Нажмите «Добавить в Tovalk VPN» на сайте ещё раз.";

// A monotonic clock; tests pass one they move by hand.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

// What the page gets to see of an offer: its identifier and the provider's
// host name, so that the user knows what would be imported. Never the link:
// its path and query carry the subscription's token.
struct ImportOffer {
    std::string id;
    std::string host;

    platform::OrderedJson to_json() const;
};

class Onboarding {
public:
    explicit Onboarding(Clock clock = [] { return std::chrono::steady_clock::now(); });
    // Managed state is handed to the application by value, before any thread sees it.
    Onboarding(Onboarding&& other) noexcept;
    Onboarding& operator=(Onboarding&&) = delete;

    // Keeps a fresh offer and drops `link`; otherwise (no offer, or a stale
    // one) stores `link` under a new identifier. True when `link` was stored.
    bool offer(std::string link);
    // The fresh offer; a stale one is removed.
    std::optional<ImportOffer> pending();
    // The link of the fresh offer with identifier `id`, or STALE_OFFER. A
    // stale offer stays where it is.
    [[nodiscard]] base::Result<std::string> link_for(std::string_view id) const;
    // Removes the offer with identifier `id`, fresh or stale; any other
    // identifier changes nothing.
    void dismiss(std::string_view id);

private:
    struct Pending {
        std::string id; // random version 4 UUID, canonical form
        std::string url; // the link exactly as the deep link's query decoded it
        std::chrono::steady_clock::time_point received_at;
    };

    bool is_fresh(const Pending& pending) const;

    Clock m_clock;
    mutable std::mutex m_mutex;
    std::optional<Pending> m_pending; // guarded by m_mutex
};

} // namespace onboarding
