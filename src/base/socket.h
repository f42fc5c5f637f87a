#pragma once

// Sockets whose descriptors stay out of the child processes we start.

#include "base/unique_fd.h"

#include <cstdint>
#include <netinet/in.h>

namespace base {

// A new IPv4 TCP socket that is closed on exec; an invalid descriptor (with
// errno set) when the system refuses one.
[[nodiscard]] UniqueFd tcp_socket_ipv4();

// The address 127.0.0.1:port (port 0: one the system picks when bound).
[[nodiscard]] sockaddr_in loopback_ipv4(std::uint16_t port);

} // namespace base
