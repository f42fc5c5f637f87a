#pragma once

#include "base/result.h"

#include <filesystem>
#include <string>

namespace base {

// The whole file as bytes, or the system's text for why it cannot be read
// (missing, not yet written by the other side, not a file, unreadable).
[[nodiscard]] Result<std::string> read_whole_file(const std::filesystem::path& path);

} // namespace base
