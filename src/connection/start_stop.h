#pragma once

// Turning the VPN on and off, and taking it down before an update.

#include "base/result.h"
#include "controller/vpn_status.h"
#include "platform/app.h"

#include <string>
#include <string_view>
#include <vector>

namespace connection {

inline constexpr std::string_view UPDATE_NOT_CONFIRMED_MESSAGE
    = "Не удалось подтвердить отключение VPN. Обновление не установлено; отключите VPN и повторите.";

// The command start_vpn: takes the operation guard and starts a session in
// `mode` ("system", "selected" or "bypass") for the selected targets. Once the
// controller reports the tunnel up, up to three connectivity probes confirm
// it; when none gets through, the session stays up and the status carries the
// unstable-connection message instead of "Подключено". The guard is held
// throughout, the pauses between the probes included.
[[nodiscard]] base::Result<controller::VpnStatus> start_vpn(
    const platform::AppHandle& app, std::string_view mode, const std::vector<std::string>& selected_paths);

// The command stop_vpn: takes the operation guard, has the controller stop
// the session (starting the controller first when none serves this client),
// journals "stopped", clears the health remark and returns the fresh status.
// A failed stop leaves the health state as it was.
[[nodiscard]] base::Result<controller::VpnStatus> stop_vpn(const platform::AppHandle& app);

// Takes the VPN down before an update is installed and confirms that it is
// down: the controller was told to stop if it reported a session, none of the
// tunnel state files is left, the session's TUN interface has left the
// interface list and the routing table, and a last status call reports not
// connected. Gives up about 6 s after the stop. Every failure is the one
// UPDATE_NOT_CONFIRMED_MESSAGE. The caller holds the operation guard. The
// value tells whether a session was running and has been taken down.
enum class Teardown { NothingRunning, SessionStopped };
[[nodiscard]] base::Result<Teardown> prepare_update(const platform::AppHandle& app);

} // namespace connection
