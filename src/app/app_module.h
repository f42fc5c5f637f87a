#pragma once

// The application is a module beside the executable (see
// platform/backend_modules.h): the executable itself is only the probe
// supervisor and the loader of this module, so that a supervisor maps no
// library it does not use.

#include <string>
#include <vector>

namespace app {

inline constexpr const char* APP_MODULE_FILE = "tovalk-vpn-app.so";
inline constexpr const char* APP_MODULE_ENTRY = "tovalk_run_application";
// Runs the application (run.h) with the arguments after the program name and
// returns the exit status.
using RunApplication = int (*)(const std::vector<std::string>& args);

} // namespace app
