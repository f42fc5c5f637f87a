#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace controller::macos {

// The whole file as bytes, or nothing when it cannot be read (missing, not
// yet written by the other side, or not a file).
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

} // namespace controller::macos
