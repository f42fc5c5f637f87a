#pragma once

// The application is a module beside the executable (see
// platform/backend_modules.h): the executable itself is only the probe
// supervisor and the loader of this module, so that a supervisor maps no
// library it does not use.

#include <algorithm>
#include <string>
#include <vector>

namespace app {

inline constexpr const char* APP_MODULE_FILE = "tovalk-vpn-app.so";
inline constexpr const char* APP_MODULE_ENTRY = "tovalk_run_application";
// Runs the application (run.h) with the arguments after the program name and
// returns the exit status.
using RunApplication = int (*)(const std::vector<std::string>& args);

// Whether these arguments (after the program name) open the window rather
// than the dev host. The executable then loads the window's libraries before
// this module (platform::preload_libraries); a wrong guess costs only time.
inline bool opens_window(const std::vector<std::string>& args)
{
    return std::ranges::find(args, "--dev-host") == args.end();
}

} // namespace app
