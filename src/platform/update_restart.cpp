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
    // The dev host passes on its socket and token, so that an open page
    // reaches the new process where it reached this one. The new bundle is
    // in place already: without them it still starts, on a new port.
    auto handover = app.handover();
    if (handover) {
        options.args.insert(options.args.end(), handover->arguments.begin(), handover->arguments.end());
        for (const auto& fd : handover->descriptors)
            options.passed_fds.push_back(fd.get());
    }
    app.release_single_instance();
    auto child = base::Child::spawn(options);
    if (!child)
        return base::fail_with("не запустить новую программу", child.error());
    app.exit();
    return {};
}

} // namespace platform::updater
