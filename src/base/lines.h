#pragma once

// Splitting text into lines the way line-based outside formats are read.

#include <string_view>
#include <vector>

namespace base {

// Splits on line feeds; a carriage return right before a line feed is
// dropped with it. A final line feed does not start a further, empty line.
inline std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

} // namespace base
