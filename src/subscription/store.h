#pragma once

// The one stored subscription: its file, its selection rules and the views
// other parts of the client get of it. There is no cache: every reader reads
// the file anew, and writers replace it by a rename, so a reader sees either
// the whole old record or the whole new one.

#include "base/result.h"
#include "platform/app.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace subscription {

// At most this many servers are kept from one subscription.
inline constexpr std::size_t MAX_SERVERS = 128;

// The two ways a stored file can be unusable. An import treats both as
// "nothing stored": importing anew is how the user recovers from them.
inline constexpr std::string_view STORED_DAMAGED = "Сохранённая подписка повреждена. Импортируйте её заново.";
inline constexpr std::string_view STORED_UNSUPPORTED
    = "Сохранённая подписка имеет неподдерживаемый формат. Импортируйте её заново.";

struct StoredServer {
    std::string id; // "server-{position}", 1-based among accepted servers
    std::string name; // display name
    std::string protocol; // "VLESS Reality", "VLESS XHTTP" or "Hysteria2"
    nlohmann::json outbound;

    bool operator==(const StoredServer&) const = default;
};

struct StoredSubscription {
    std::uint8_t version = 1;
    std::string subscription_url;
    std::uint64_t skipped_servers = 0;
    std::string selected_server_id;
    std::vector<StoredServer> servers;

    bool operator==(const StoredSubscription&) const = default;
};

struct SubscriptionServer {
    std::string id;
    std::string name;
    std::string protocol;
};

struct SubscriptionSummary {
    bool configured = false;
    std::uint64_t skipped_servers = 0;
    std::vector<SubscriptionServer> servers;
    std::optional<std::string> selected_server_id;

    // {"configured","skippedServers","servers","selectedServerId"} in that order.
    platform::OrderedJson to_json() const;
};

// Whether the carry-over of a selection must find the previous server.
enum class PreviousServer { Required, Optional };

[[nodiscard]] base::Result<std::filesystem::path> storage_path(const platform::AppHandle& app);

// Nothing stored is not an error: the value is then empty.
[[nodiscard]] base::Result<std::optional<StoredSubscription>> read_stored(const platform::AppHandle& app);
[[nodiscard]] base::Result<void> write_stored(const platform::AppHandle& app, const StoredSubscription& subscription);
[[nodiscard]] base::Result<void> replace_private_file(
    const std::filesystem::path& temporary, const std::filesystem::path& target);

// The same, for a known file path (the application resolves it with storage_path).
[[nodiscard]] base::Result<std::optional<StoredSubscription>> read_stored_file(const std::filesystem::path& path);
[[nodiscard]] base::Result<void> write_stored_file(
    const std::filesystem::path& path, const StoredSubscription& subscription);

// The exact bytes written to "subscription.json" (compact JSON and one line feed).
std::string serialize_stored(const StoredSubscription& subscription);
// Parses and validates the file's text; messages as for read_stored.
[[nodiscard]] base::Result<StoredSubscription> parse_stored(std::string_view text);

std::optional<StoredServer> selected_server(const StoredSubscription& subscription);
[[nodiscard]] base::Result<nlohmann::json> selected_outbound(const platform::AppHandle& app);
[[nodiscard]] base::Result<std::string> refreshed_selection(const std::vector<StoredServer>& servers,
    const std::optional<StoredServer>& previous, PreviousServer previous_server);
SubscriptionSummary summary(const StoredSubscription& subscription);
SubscriptionSummary empty_summary();

struct ProbeProfile {
    std::string id;
    std::string name;
    nlohmann::json outbound;
};
[[nodiscard]] base::Result<std::vector<ProbeProfile>> probe_profiles(const platform::AppHandle& app);

// The command `get_subscription`.
[[nodiscard]] base::Result<SubscriptionSummary> get_subscription(const platform::AppHandle& app);

} // namespace subscription
