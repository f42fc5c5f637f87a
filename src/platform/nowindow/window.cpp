/*
 * Fails each request for a window backend as unsupported, ignoring the config.
 */
#include "platform/window.h"

namespace platform {

base::Result<std::unique_ptr<Backend>> create_window_backend(const WindowConfig&)
{
    return base::fail(base::ErrorKind::unsupported, "this build has no window; start it with --dev-host");
}

} // namespace platform
