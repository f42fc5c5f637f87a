#pragma once

// Where the application keeps its files. Each folder comes from Settings when
// set there, otherwise from the platform's own rules (HOME and XDG_* on Linux).

#include "base/result.h"
#include "platform/settings.h"

#include <filesystem>
#include <optional>

namespace platform {

// The per-user application-data folder "…/com.zorvan.vpn".
[[nodiscard]] base::Result<std::filesystem::path> app_data_dir(const Settings& settings);
// The per-user local data folder; the same folder as app_data_dir unless Settings
// names a local folder of its own.
[[nodiscard]] base::Result<std::filesystem::path> local_data_dir(const Settings& settings);
// The folder that holds the shipped resources ("resources/macos/…").
[[nodiscard]] base::Result<std::filesystem::path> resource_dir(const Settings& settings);

// The running program's own executable file, or nullopt when the system does not tell.
[[nodiscard]] std::optional<std::filesystem::path> executable_path();

} // namespace platform
