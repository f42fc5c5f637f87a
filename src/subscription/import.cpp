#include "subscription/import.h"

#include "base/tasks.h"
#include "base/utf8.h"
#include "controller/operation_guard.h"
#include "subscription/download.h"
#include "subscription/share_links.h"
#include "subscription/subscription_url.h"
#include "subscription/usage.h"

#include <algorithm>

namespace subscription {

namespace {

constexpr std::string_view NOTHING_STORED = "Сначала импортируйте подписку";

// A stored file that is damaged or of a format this client does not read
// counts as nothing stored: importing anew is how the user recovers. Any
// other failure to read it (the disk, the data folder) is reported.
bool is_replaceable(const base::Error& error)
{
    return error.kind == base::ErrorKind::damaged || error.kind == base::ErrorKind::unsupported;
}

// The import proper; the caller holds the operation guard.
base::Result<SubscriptionSummary> import_locked(const platform::AppHandle& app, std::string_view link_text,
    const std::optional<StoredServer>& previous, PreviousServer previous_server)
{
    TRY(controller::require_disconnected(app));

    // Pasted links often carry a line break or a no-break space from the
    // message they came in.
    const std::string_view trimmed = base::trim_unicode_whitespace(link_text);
    const base::Url url = TRY(validate_subscription_url(trimmed));
    const Download download = TRY(download_subscription(app.settings(), url, base::this_task_stop_token()));
    ParsedServers parsed = TRY(parse_servers_with_skips(download.body));
    std::string selected = TRY(refreshed_selection(parsed.servers, previous, previous_server));

    StoredSubscription record;
    record.version = 1;
    record.subscription_url = std::string(trimmed);
    record.skipped_servers = parsed.skipped;
    record.selected_server_id = std::move(selected);
    record.servers = std::move(parsed.servers);

    // The VPN may have been switched on while the body was downloading; the
    // new servers must not change under a running session.
    TRY(controller::require_disconnected(app));
    TRY(write_stored(app, record));
    store_info(app, provider_info(download), record.subscription_url);
    return summary(record);
}

} // namespace

base::Result<SubscriptionSummary> import_from_url(const platform::AppHandle& app, std::string_view link_text,
    const std::optional<StoredServer>& previous, PreviousServer previous_server)
{
    // Held across the download too: a second import, a selection or a
    // connect waits until this one has stored its result or failed.
    const base::FifoLock guard = controller::operation_guard();
    return import_locked(app, link_text, previous, previous_server);
}

// Import and refresh read the stored file only once they hold the guard: an
// import or selection queued before them may have replaced it meanwhile, and
// what they carry over (the link, the selected server) must be what the
// others left, or they would silently undo it.
base::Result<SubscriptionSummary> import_subscription(const platform::AppHandle& app, std::string_view link_text)
{
    const base::FifoLock guard = controller::operation_guard();
    std::optional<StoredServer> previous;
    auto stored = read_stored(app);
    if (stored) {
        if (*stored)
            previous = selected_server(**stored);
    } else if (!is_replaceable(stored.error())) {
        return std::unexpected(std::move(stored).error());
    }
    return import_locked(app, link_text, previous, PreviousServer::Optional);
}

base::Result<SubscriptionSummary> refresh_subscription(const platform::AppHandle& app)
{
    const base::FifoLock guard = controller::operation_guard();
    const auto stored = TRY(read_stored(app));
    if (!stored)
        return base::fail(base::ErrorKind::not_found, std::string(NOTHING_STORED));
    auto previous = selected_server(*stored);
    if (!previous)
        return base::fail(base::ErrorKind::not_found, "Выбранный сервер больше не найден");
    return import_locked(app, stored->subscription_url, previous, PreviousServer::Required);
}

base::Result<SubscriptionSummary> remove_subscription(const platform::AppHandle& app)
{
    const base::FifoLock guard = controller::operation_guard();
    TRY(controller::require_disconnected(app));
    const auto subscription_file = TRY(storage_path(app));
    const auto info_file = TRY(info_path(app));
    // What lies beside the subscription goes first: a failure after it leaves
    // a subscription without its information, never information without one.
    for (const auto& file : { info_file, subscription_file }) {
        std::error_code error;
        std::filesystem::remove(file, error);
        if (error)
            return base::fail_with("Не удалось удалить подписку", error.message());
    }
    return empty_summary();
}

base::Result<SubscriptionSummary> select_server(const platform::AppHandle& app, std::string_view server_id)
{
    const base::FifoLock guard = controller::operation_guard();
    TRY(controller::require_disconnected(app));

    auto stored = TRY(read_stored(app));
    if (!stored)
        return base::fail(base::ErrorKind::not_found, std::string(NOTHING_STORED));
    const bool listed
        = std::ranges::any_of(stored->servers, [&](const StoredServer& server) { return server.id == server_id; });
    if (!listed)
        return base::fail(base::ErrorKind::not_found, "Выбранный сервер не найден в подписке");

    stored->selected_server_id = std::string(server_id);
    TRY(write_stored(app, *stored));
    return summary(*stored);
}

} // namespace subscription
