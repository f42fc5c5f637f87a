#pragma once

// A desktop window: GTK 3 with a WebKitGTK web view showing the embedded page
// from the scheme tovalk://localhost/.

#include "platform/app.h"
#include "platform/window_config.h"

#include <memory>

namespace platform::gtk {

std::unique_ptr<platform::Backend> create_backend(const platform::WindowConfig& config);

} // namespace platform::gtk
