#pragma once

// Starting a session: the stored subscription, the routing mode and the
// selected targets become a core configuration checked by its core, the
// routing mode is recorded for the controller, and the controller is told to
// bring the tunnel up.

#include "base/result.h"
#include "controller/vpn_status.h"
#include "platform/app.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace connection {

// Writes `document` as JSON indented by two spaces and one line feed,
// privately: a temporary file beside `path` (its extension replaced by
// "json.tmp"), created 0600, synced, then renamed over `path`. A temporary
// file left by a failure is not removed.
[[nodiscard]] base::Result<void> write_private_json(const std::filesystem::path& path, const nlohmann::json& document);

// Writes the routing-mode word and one line feed for the controller, the same
// private way: a temporary file beside `file` (extension "tmp"), synced, then
// renamed over `file`.
[[nodiscard]] base::Result<void> write_routing_mode(const std::filesystem::path& file, std::string_view word);

// Runs the whole start and returns the status read once the controller has
// started the tunnel. The caller holds the operation guard. Files written
// before a failing step stay; the next start overwrites them. The routing
// mode is recorded, and the controller contacted, only once the core has
// accepted the configuration.
[[nodiscard]] base::Result<controller::VpnStatus> start(
    const platform::AppHandle& app, std::string_view mode, const std::vector<std::string>& selected_targets);

} // namespace connection
