#pragma once

#include "platform/app.h"

#include <string>
#include <vector>

namespace app {

// Builds the application, runs its event loop and returns the exit status.
int run(const std::vector<std::string>& args);

// The application's run-event handler: links the platform asks us to open
// (from the command line, a later process or the desktop) go to the import
// offers one by one, in the order given.
void on_run_event(platform::AppHandle app, const platform::RunEvent& event);

} // namespace app
