#pragma once

// Restarts the application from a (new) bundle.

#include "base/result.h"
#include "platform/app.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform::updater {

// The component as managed state: it remembers the options the process was
// started with (never the links, which were handled once already), so that a
// restart can hand them to the new executable.
struct Component {
    std::vector<std::string> arguments;
};

// Gives up being the running instance, starts
// "BUNDLE/Contents/MacOS/tovalk-vpn" with the arguments of Component, then
// asks the event loop to end. The new process finds no instance and becomes
// it, instead of handing anything to this one as it ends. The text is
// diagnostic.
[[nodiscard]] base::Result<void> restart(const AppHandle& app, const std::filesystem::path& bundle);

} // namespace platform::updater
