#pragma once

// Sockets whose descriptors stay out of the child processes we start.

#include "base/unique_fd.h"

namespace base {

// A new IPv4 TCP socket that is closed on exec; an invalid descriptor (with
// errno set) when the system refuses one.
[[nodiscard]] UniqueFd tcp_socket_ipv4();

} // namespace base
