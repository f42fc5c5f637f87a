#include "app/app_module.h"
#include "node_checks/supervisor.h"
#include "platform/backend_modules.h"
#include "platform/module_contract.h"

#include <cstdio>
#include <string>
#include <vector>

// This executable is a probe supervisor or the loader of the application,
// nothing else: a node check starts it three times at once, and each copy
// must have its core listening within its readiness limit. What it links is
// what every supervisor loads; the application's libraries come with its
// module, after the supervisor branch.
int main(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    // A probe supervisor is a copy of this program started by a node check;
    // it must never build the application.
    if (node_checks::supervisor_entry(args))
        return 0;
    args.erase(args.begin());
    if (app::opens_window(args))
        platform::preload_libraries(platform::WINDOW_LIBRARIES_FILE);
    // Shared: the application module serves the platform layer to the
    // window and dev-host modules it loads in turn.
    auto entry = platform::module_entry(app::APP_MODULE_FILE, app::APP_MODULE_ENTRY, platform::ModuleSymbols::Shared);
    if (!entry) {
        std::fprintf(stderr, "tovalk-vpn: %s\n", entry.error().message.c_str());
        return 2;
    }
    return reinterpret_cast<app::RunApplication>(*entry)(args);
}
