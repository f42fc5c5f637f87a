#pragma once

// Opens a web page in the user's default browser through the program that
// Settings names (xdg-open on Linux, /usr/bin/open on macOS).

#include "base/result.h"
#include "platform/settings.h"

#include <string_view>

namespace platform {

// Starts the opener with `url` as its only argument. Fails with the system's
// text when the program cannot be started or reports failure within a
// moment; an opener that is still busy after that moment (some stay with the
// browser they started) counts as success and is reaped later by the
// process reaper (base::reap_when_ended).
[[nodiscard]] base::Result<void> open_url(const Settings& settings, std::string_view url);

} // namespace platform
