#pragma once

// Loads the program's modules (platform/module_contract.h) from beside the
// running executable.

#include "base/result.h"

namespace platform {

// Whether a module's exported functions serve the modules loaded after it
// (the application module serves the platform layer to the backend modules).
enum class ModuleSymbols { Own, Shared };

// The function `entry` of the module `file` beside the running executable.
// The module stays loaded for the life of the process: the backend it made,
// and answers that worker threads post to it, may outlive any one call. A
// missing or unfit module gives a Russian message for standard error.
[[nodiscard]] base::Result<void*> module_entry(
    const char* file, const char* entry, ModuleSymbols symbols = ModuleSymbols::Own);

// Loads the module `file` beside the running executable for its libraries
// alone, and keeps it loaded; nothing happens when it is missing or unfit.
void preload_libraries(const char* file);

} // namespace platform
