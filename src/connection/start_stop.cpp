#include "connection/start_stop.h"

#include "base/ascii.h"
#include "base/process.h"
#include "base/read_file.h"
#include "base/utf8.h"
#include "connection/health_tick.h"
#include "connection/journal.h"
#include "connection/session_start.h"
#include "connection/tunnel_interface.h"
#include "connection/update_reconnect.h"
#include "controller/controller_files.h"
#include "controller/health_state.h"
#include "controller/operation_guard.h"
#include "controller/project_paths.h"
#include "controller/run_privileged.h"
#include "controller/status_query.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

namespace connection {

namespace {

namespace fs = std::filesystem;

// How long prepare_update waits for the tunnel to be gone, and how often it
// looks.
constexpr std::chrono::seconds TEARDOWN_DEADLINE { 6 };
// 6 s divided by 200 ms allows at most 30 pauses, and fewer in practice because each look also
// takes time.
constexpr std::chrono::milliseconds TEARDOWN_INTERVAL { 200 };

// Whether any tunnel state file is left; nothing when a test cannot be made.
std::optional<bool> tunnel_state_left(const fs::path& working_dir)
{
    // A missing file is not an error for fs::exists with an error code; a failure such as denied
    // access is, and must not pass for a missing file.
    for (std::string_view name : controller::TUNNEL_STATE_FILES) {
        std::error_code error;
        bool exists = fs::exists(working_dir / name, error);
        if (error)
            return std::nullopt;
        if (exists)
            return true;
    }
    return false;
}

// The interface is gone when ifconfig no longer knows it and a routing table
// that netstat printed in full does not name it. Nothing when either program
// cannot be run.
std::optional<bool> interface_gone(const platform::Tools& tools, std::string_view interface)
{
    auto ifconfig = base::run(tools.ifconfig.native(), { std::string(interface) });
    if (!ifconfig)
        return std::nullopt;
    auto netstat = base::run(tools.netstat.native(), { "-rn" });
    if (!netstat)
        return std::nullopt;
    // A failed ifconfig is the good sign here, but netstat must succeed: a table cut short could
    // lack the interface's name and wrongly suggest that its routes are gone.
    return !ifconfig->status.success() && netstat->status.success()
        && !routes_name_interface(netstat->standard_output, interface);
}

// The steps of prepare_update; false as soon as one fails. `stopped` tells
// whether a session was taken down.
bool take_down_and_confirm(const platform::AppHandle& app, Teardown& stopped)
{
    stopped = Teardown::NothingRunning;
    auto found = controller::working_dir(app);
    if (!found)
        return false;
    const fs::path& working_dir = *found;

    auto before = controller::status(app);
    if (!before)
        return false;

    std::optional<std::string_view> watched;
    if (before->connected) {
        base::Result<std::string> word = base::read_whole_file(working_dir / controller::ROUTING_MODE_FILE);
        if (!word)
            return false;
        watched = base::ascii::trim_whitespace(*word) == controller::MODE_SYSTEM ? controller::XRAY_TUN_INTERFACE
                                                                                 : controller::SING_BOX_TUN_INTERFACE;
        if (!controller::run_privileged(app, controller::COMMAND_STOP))
            return false;
        stopped = Teardown::SessionStopped;
        write_health_event(app, "stopped");
        controller::reset_health_state();
        if (!controller::status(app))
            return false;
    }

    const auto deadline = std::chrono::steady_clock::now() + TEARDOWN_DEADLINE;
    for (;;) {
        std::optional<bool> state_left = tunnel_state_left(working_dir);
        if (!state_left)
            return false;
        std::optional<bool> gone = true;
        if (watched) {
            gone = interface_gone(app.settings().tools, *watched);
            if (!gone)
                return false;
        }
        if (!*state_left && *gone) {
            auto after = controller::status(app);
            if (!after)
                return false;
            if (!after->connected)
                return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(TEARDOWN_INTERVAL);
    }
}

} // namespace

base::Result<controller::VpnStatus> start_vpn(
    const platform::AppHandle& app, std::string_view mode, const std::vector<std::string>& selected_paths)
{
    const base::FifoLock guard = controller::operation_guard();
    controller::VpnStatus started = TRY(start(app, mode, selected_paths));
    if (!started.connected)
        return started;
    remember_session(mode, selected_paths);
    if (probe_connectivity_with_retries(app))
        return started;
    return mark_startup_degraded(app);
}

base::Result<controller::VpnStatus> stop_vpn(const platform::AppHandle& app)
{
    const base::FifoLock guard = controller::operation_guard();
    TRY(controller::run_privileged(app, controller::COMMAND_STOP));
    forget_session();
    write_health_event(app, "stopped");
    controller::reset_health_state();
    return controller::status(app);
}

base::Result<Teardown> prepare_update(const platform::AppHandle& app)
{
    Teardown stopped = Teardown::NothingRunning;
    if (!take_down_and_confirm(app, stopped))
        return base::fail(base::ErrorKind::system, std::string(UPDATE_NOT_CONFIRMED_MESSAGE));
    return stopped;
}

} // namespace connection
