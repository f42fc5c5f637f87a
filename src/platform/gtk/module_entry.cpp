#include "platform/gtk/gtk_backend.h"
#include "platform/module_contract.h"

// The one symbol the window module exports; everything else in it is hidden.
extern "C" __attribute__((visibility("default"))) platform::Backend* tovalk_create_window_backend(
    const platform::WindowConfig& config)
{
    return platform::gtk::create_backend(config).release();
}

// The loader calls through this type; a change on either side must not compile.
static_assert(std::is_same_v<decltype(&tovalk_create_window_backend), platform::CreateWindowBackend>);
