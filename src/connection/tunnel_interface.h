#pragma once

// Reading the system's own account of a tunnel interface.

#include <string_view>

namespace connection {

// Whether a routing table as `netstat -rn` prints it names `interface`: some
// whitespace-separated token equals it exactly (bytes that are not UTF-8 are
// read as U+FFFD first, so they never form part of a name).
bool routes_name_interface(std::string_view netstat_output, std::string_view interface);

} // namespace connection
