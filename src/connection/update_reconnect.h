#pragma once

// Bringing the VPN back after an update. The update preparation takes a
// running session down before the package is installed; just before the
// restart a small record says so, "update-reconnect.json" beside the stored
// subscription, and the restarted version's page takes it once and connects
// again in the same routing mode and for the same targets.

#include "base/result.h"
#include "platform/app.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace connection {

// A record older than this is not acted on: an update that restarted into a
// process that never opened its page must not connect days later.
inline constexpr std::chrono::minutes RECONNECT_RECORD_LIFETIME { 10 };

struct ReconnectRecord {
    std::string version; // the version that was installed
    // The routing mode and targets of the session that was taken down, when
    // this process started it; otherwise the page keeps its own choice.
    std::optional<std::string> mode;
    std::optional<std::vector<std::string>> selected_paths;
    std::int64_t written_at = 0; // Unix seconds
    // The controller that served the old version. Once its client is gone it
    // takes down whatever session the folder names, so the new version
    // connects only after it has ended.
    std::optional<std::uint32_t> controller_pid;

    bool operator==(const ReconnectRecord&) const = default;

    // {"version","mode","selectedPaths"} in that order, the page's view.
    platform::OrderedJson to_json() const;
};

// Noted by a successful start_vpn, forgotten by stop_vpn.
void remember_session(std::string_view mode, const std::vector<std::string>& selected_paths);
void forget_session();

// The record for an update to `version` that took a session down now.
ReconnectRecord reconnect_record(const platform::AppHandle& app, std::string_view version);

base::Result<std::string> serialize_reconnect_record(const ReconnectRecord& record);
// None for anything that is not such a record.
[[nodiscard]] std::optional<ReconnectRecord> parse_reconnect_record(std::string_view text);

// Written privately beside the stored subscription; the text is diagnostic.
[[nodiscard]] base::Result<void> write_reconnect_record(const platform::AppHandle& app, const ReconnectRecord& record);
void remove_reconnect_record(const platform::AppHandle& app);

// How long, and how often, the new version looks for the old controller's end.
struct ControllerWait {
    int rounds = 40;
    std::chrono::milliseconds interval { 200 };
};

// The command `take_update_reconnect`: the record, removed as it is read, or
// null when there is none, it cannot be read, or it is older than
// RECONNECT_RECORD_LIFETIME (or dated in the future). Answers once the old
// version's controller has ended, or after `wait` has run out.
[[nodiscard]] platform::OrderedJson take_update_reconnect(const platform::AppHandle& app, ControllerWait wait = {});

} // namespace connection
