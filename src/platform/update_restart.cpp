/*
 * Starts the bundle's executable as a child process and asks this one to exit only after the spawn
 * succeeded.
 */
#include "platform/update_restart.h"

#include "base/process.h"
#include "platform/update_install.h"

namespace platform::updater {

base::Result<void> restart(const AppHandle& app, const std::filesystem::path& bundle)
{
    base::ProcessOptions options;
    options.executable = bundle_executable(bundle).string();
    options.args = app.state<Component>().arguments;
    options.stdout_mode = base::OutputMode::Inherit;
    options.stderr_mode = base::OutputMode::Inherit;
    // Must come before the spawn, or the child could find this instance still registered.
    app.release_single_instance();
    auto child = base::Child::spawn(options);
    if (!child)
        return base::fail_with("не запустить новую программу", child.error());
    app.exit();
    return {};
}

} // namespace platform::updater
