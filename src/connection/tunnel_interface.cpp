/*
 * Scans routing-table text token by token for one that is exactly the given interface name.
 */
#include "connection/tunnel_interface.h"

#include "base/utf8.h"

#include <string>

namespace connection {

bool routes_name_interface(std::string_view netstat_output, std::string_view interface)
{
    const std::string text = base::utf8_replace_invalid(netstat_output);
    constexpr std::string_view spaces = " \t\n\r\v\f";
    const std::string_view view(text);
    size_t position = 0;
    while ((position = view.find_first_not_of(spaces, position)) != std::string_view::npos) {
        // Whole tokens are compared, so "utun2" is not found in "utun20". At the last token end is
        // npos, and substr cuts the length to what remains.
        size_t end = view.find_first_of(spaces, position);
        if (view.substr(position, end - position) == interface)
            return true;
        if (end == std::string_view::npos)
            break;
        position = end;
    }
    return false;
}

} // namespace connection
