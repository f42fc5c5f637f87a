#pragma once

#include <string>
#include <vector>

namespace app {

// Builds the application, runs its event loop and returns the exit status.
int run(const std::vector<std::string>& args);

} // namespace app
