#include "controller/status_query.h"

#include "base/process.h"
#include "controller/controller_files.h"
#include "controller/health_state.h"
#include "controller/lossy_text.h"
#include "controller/project_paths.h"

namespace controller::macos {

base::Result<VpnStatus> status(platform::AppHandle app)
{
    TRY_ASSIGN(ProjectPaths paths, project_paths(app));
    auto output = base::run(
        paths.controller_script.native(), { std::string(STATUS_ARGUMENT), lossy_path_text(paths.working_dir) });
    if (!output)
        return base::fail_with("Не удалось проверить VPN", output.error());
    if (output->status.code == STATUS_EXIT_CONNECTED)
        return health_status(true);
    if (output->status.code == STATUS_EXIT_DISCONNECTED)
        return health_status(false);
    return base::fail(std::string(trim_whitespace(lossy_utf8(output->standard_error))));
}

} // namespace controller::macos
