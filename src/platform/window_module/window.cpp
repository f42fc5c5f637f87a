/*
 * Resolves the window module's entry point and calls it to build the backend; a failed lookup
 * returns first.
 */
#include "platform/window.h"

#include "platform/backend_modules.h"
#include "platform/module_contract.h"

namespace platform {

base::Result<std::unique_ptr<Backend>> create_window_backend(const WindowConfig& config)
{
    void* entry = TRY(module_entry(WINDOW_MODULE_FILE, WINDOW_MODULE_ENTRY));
    // The cast is unchecked: the module's function must match CreateWindowBackend exactly.
    return std::unique_ptr<Backend>(reinterpret_cast<CreateWindowBackend>(entry)(config));
}

} // namespace platform
