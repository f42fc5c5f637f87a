#include "app/app_module.h"

#include "app/run.h"

#include <type_traits>

// The module's entry; the version script (app_module.map) exports it and the
// platform layer, which the window and dev-host modules take from here.
extern "C" int tovalk_run_application(const std::vector<std::string>& args)
{
    return app::run(args);
}

// The executable calls through this type; a change on either side must not compile.
static_assert(std::is_same_v<decltype(&tovalk_run_application), app::RunApplication>);
