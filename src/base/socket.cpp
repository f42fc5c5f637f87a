#include "base/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>

namespace base {

// Linux sets close-on-exec atomically with SOCK_CLOEXEC. (macOS has no
// SOCK_CLOEXEC: there the flag is set with fcntl(FD_CLOEXEC) right after
// socket(), as make_pipe in process.cpp does for pipes; child processes are
// started with POSIX_SPAWN_CLOEXEC_DEFAULT, which closes it in them anyway.)
UniqueFd tcp_socket_ipv4()
{
    return UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

sockaddr_in loopback_ipv4(std::uint16_t port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace base
