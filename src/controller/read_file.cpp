/*
 * Reads a file's bytes unchanged into a string, with nullopt when it cannot be opened.
 */
#include "controller/read_file.h"

#include <fstream>
#include <sstream>

namespace controller::macos {

std::optional<std::string> read_whole_file(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::ostringstream text;
    // An empty file sets failbit on `text`, not on `file`, and so gives an empty string.
    text << file.rdbuf();
    if (file.bad())
        return std::nullopt;
    return std::move(text).str();
}

} // namespace controller::macos
