#pragma once

// Paths and program output are handed on as UTF-8 text; bytes that are not
// valid UTF-8 become U+FFFD so that one bad byte never loses the whole text.

#include <filesystem>
#include <string>
#include <string_view>

namespace controller {

std::string lossy_utf8(std::string_view bytes);
std::string lossy_path_text(const std::filesystem::path& path);

// `text` without ASCII whitespace at either end.
std::string_view trim_whitespace(std::string_view text);

} // namespace controller
