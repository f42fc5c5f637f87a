#pragma once

// Whether a controller is serving this client right now, decided afresh from
// the ready file on every call.

#include "platform/settings.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace controller {

// This process's id, as the controller knows its client.
std::uint32_t client_process_id();

// The ready file's text, or nothing when it cannot be read.
std::optional<std::string> read_ready_file(const std::filesystem::path& working_dir);

// The controller's process id, when the ready file names this process as its
// client; whether that controller still runs is not asked.
std::optional<std::uint32_t> ready_controller_pid(const std::filesystem::path& working_dir);

// The ready file names this process and a controller that is alive.
bool session_is_ready(const platform::Tools& tools, const std::filesystem::path& working_dir);

} // namespace controller
