#pragma once

// Starting the application when the user logs in. On Linux this is an XDG
// autostart entry (login_item_linux.cpp); on macOS it is the main app's
// SMAppService registration (docs/macos.md).

#include "base/result.h"

#include <filesystem>
#include <string>

namespace platform {

// The option the login item starts the application with: no window while a
// status icon is shown, the ordinary window otherwise.
inline constexpr const char* HIDDEN_START_OPTION = "--hidden";

// "$XDG_CONFIG_HOME/autostart/com.zorvan.vpn.desktop", with ~/.config when
// XDG_CONFIG_HOME is unset or not absolute.
[[nodiscard]] base::Result<std::filesystem::path> login_item_path();

// The autostart entry that starts `executable` with HIDDEN_START_OPTION. A
// path that no entry can carry (a line break, a control character) fails.
[[nodiscard]] base::Result<std::string> login_item_entry(const std::filesystem::path& executable);

// Writes the entry for the running executable (privately, never half-written)
// or removes it; removing an entry that is not there succeeds.
[[nodiscard]] base::Result<void> set_start_at_login(bool on);

} // namespace platform
