#pragma once

// The platform's own window backend: the one the product runs in unless it is
// started with --dev-host. Which one a build has is chosen by file in CMake:
// window_module/ loads the GTK window from its module (platform/backend_modules.h);
// a build without a window toolkit gets nowindow/.

#include "base/result.h"
#include "platform/app.h"
#include "platform/window_config.h"

#include <memory>

namespace platform {

// The window backend for `config`; a null backend when it could not be set
// up; a failure (one line for standard error) when this build has no window.
[[nodiscard]] base::Result<std::unique_ptr<Backend>> create_window_backend(const WindowConfig& config);

} // namespace platform
