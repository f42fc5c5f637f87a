#pragma once

// The command line of the application (the probe-supervisor mode is handled
// before these are read).

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace app {

struct Options {
    bool dev_host = false;
    std::optional<std::uint16_t> port;
    // Started by a restart that handed over the dev host's socket and token
    // (platform/devhost_start.h); a fact of this start, not an option a
    // later restart repeats.
    bool dev_host_handover = false;
    std::optional<std::filesystem::path> dev_profile;
    bool trace_ipc = false;
    // Lets a WebDriver (WebKitWebDriver) drive the window; off unless asked for.
    bool automation = false;
    // Started at login (platform/login_item.h): no window while the status
    // icon is shown.
    bool hidden = false;
    // Arguments that do not start with "--": links handed to the application.
    std::vector<std::string> urls;
    // Every argument but the links, in the order given: what a restart
    // starts the new process with.
    std::vector<std::string> options_only;
};

[[nodiscard]] base::Result<Options> parse_options(const std::vector<std::string>& args);

} // namespace app
