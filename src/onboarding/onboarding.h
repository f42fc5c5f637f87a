#pragma once

// Subscription links that arrive by deep link from our web site, and the
// site's account and purchase pages.

#include "base/result.h"
#include "onboarding/offer_store.h"
#include "platform/app.h"
#include "subscription/store.h"

#include <optional>
#include <string_view>

namespace onboarding {

inline constexpr std::string_view OFFERED_EVENT = "subscription-import-offered";
inline constexpr std::string_view MAIN_WINDOW = "main";
inline constexpr std::string_view UNKNOWN_PAGE = "Неизвестная страница";

// One link the platform asked us to open. A link that is not an import link
// of our scheme is dropped without a trace. Otherwise it becomes the offer
// (unless a fresh one is already waiting), the main window comes forward and
// the page is told, with no payload: the link itself never reaches the page.
void receive(const platform::AppHandle& app, std::string_view text);

// The fresh offer, or nothing; a stale offer is forgotten here.
[[nodiscard]] std::optional<ImportOffer> pending_import(Onboarding& onboarding);

// Imports the link of the fresh offer `id` the way a pasted link is imported
// (operation guard, VPN off, download, store), with the offer store unlocked
// meanwhile. Success removes the offer; a failed import keeps it for another
// try while it is fresh.
[[nodiscard]] base::Result<subscription::SubscriptionSummary> accept_import(
    const platform::AppHandle& app, std::string_view id);

// Forgets the offer `id`; any other identifier changes nothing.
void dismiss_import(Onboarding& onboarding, std::string_view id);

// Opens "account" or "buy" on the service's web domain in the default browser.
[[nodiscard]] base::Result<void> open_subscription_page(const platform::AppHandle& app, std::string_view page);

} // namespace onboarding
