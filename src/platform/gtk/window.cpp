/*
 * Makes the GTK backend the answer of the platform's general window factory.
 */
#include "platform/window.h"

#include "platform/gtk/gtk_backend.h"

namespace platform {

base::Result<std::unique_ptr<Backend>> create_window_backend(const WindowConfig& config)
{
    return gtk::create_backend(config);
}

} // namespace platform
