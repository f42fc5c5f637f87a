#include "controller/status_query.h"

#include "base/ascii.h"
#include "base/process.h"
#include "base/utf8.h"
#include "controller/controller_files.h"
#include "controller/health_state.h"
#include "controller/project_paths.h"

#include <chrono>
#include <filesystem>

namespace controller {

namespace {

namespace fs = std::filesystem;

// Every start of the controller replaces the pid files of an earlier session,
// so the newest one belongs to the core that runs now. A link is not taken
// (the controller never writes one), nor a file whose time cannot be read.
std::optional<std::int64_t> core_started_at(const fs::path& working_dir)
{
    std::optional<fs::file_time_type> newest;
    for (std::string_view name : TUNNEL_CORE_PID_FILES) {
        const fs::path file = working_dir / name;
        std::error_code error;
        if (!fs::is_regular_file(fs::symlink_status(file, error)))
            continue;
        const fs::file_time_type written = fs::last_write_time(file, error);
        if (!error && (!newest || written > *newest))
            newest = written;
    }
    if (!newest)
        return std::nullopt;
    const auto since_epoch = fs::file_time_type::clock::to_sys(*newest).time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

} // namespace

base::Result<VpnStatus> status(platform::AppHandle app)
{
    ProjectPaths paths = TRY(project_paths(app));
    auto output = base::run(
        paths.controller_script.native(), { std::string(STATUS_ARGUMENT), base::utf8_path_text(paths.working_dir) });
    if (!output)
        return base::fail_with("Не удалось проверить VPN", output.error());
    if (output->status.code == STATUS_EXIT_CONNECTED) {
        VpnStatus connected = health_status(true);
        connected.connected_since_ms = core_started_at(paths.working_dir);
        return connected;
    }
    if (output->status.code == STATUS_EXIT_DISCONNECTED)
        return health_status(false);
    return base::fail(base::ErrorKind::system,
        std::string(base::ascii::trim_whitespace(base::utf8_replace_invalid(output->standard_error))));
}

} // namespace controller
