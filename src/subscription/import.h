#pragma once

// The three commands that change the stored subscription: importing a link,
// refreshing the stored link, and selecting a server. Each holds the
// operation guard while it works and refuses to run while the VPN is on, so
// none of them overlaps a connect, a disconnect or another change.

#include "base/result.h"
#include "platform/app.h"
#include "subscription/store.h"

#include <optional>
#include <string_view>

namespace subscription {

// The common body of import and refresh: takes the guard, checks the VPN is
// off, validates the trimmed link, downloads and parses it, carries the
// previous server's selection over, checks the VPN again and stores the
// result. Nothing is written on any failure.
[[nodiscard]] base::Result<SubscriptionSummary> import_from_url(const platform::AppHandle& app,
    std::string_view link_text, const std::optional<StoredServer>& previous, PreviousServer previous_server);

// Imports a link the user gave (also an accepted deep-link offer). A stored
// subscription lends its selected server to the carry-over; a damaged or
// unsupported stored file is simply replaced.
[[nodiscard]] base::Result<SubscriptionSummary> import_subscription(
    const platform::AppHandle& app, std::string_view link_text);

// Downloads the stored link again and insists on keeping the selected server.
[[nodiscard]] base::Result<SubscriptionSummary> refresh_subscription(const platform::AppHandle& app);

// Forgets the subscription: removes the stored file and what is kept beside
// it, under the guard and with the VPN off, as for an import. Nothing stored
// is not an error. The summary is the empty one.
[[nodiscard]] base::Result<SubscriptionSummary> remove_subscription(const platform::AppHandle& app);

// Makes `server_id` the selected server and rewrites the stored file.
[[nodiscard]] base::Result<SubscriptionSummary> select_server(
    const platform::AppHandle& app, std::string_view server_id);

} // namespace subscription
