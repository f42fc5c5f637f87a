#pragma once

// Where this process's own executable is.

#include "base/result.h"

#include <string>

namespace base {

// The absolute path of this process's own executable, as the system reports
// it (on Linux /proc/self/exe, on macOS the loader's record).
[[nodiscard]] Result<std::string> current_executable();

} // namespace base
