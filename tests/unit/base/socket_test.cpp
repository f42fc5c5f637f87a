#include "base/socket.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>

namespace {

int socket_option(int fd, int name)
{
    int value = -1;
    socklen_t length = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, name, &value, &length) != 0)
        return -1;
    return value;
}

// The loopback listeners of the bridge and the probes must not leak into the
// cores they start: a core holding a copy would keep the port taken.
TEST(TcpSocket, IsAnIpv4StreamClosedOnExec)
{
    const base::UniqueFd fd = base::tcp_socket_ipv4();
    ASSERT_TRUE(fd);
    EXPECT_EQ(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(socket_option(fd.get(), SO_TYPE), SOCK_STREAM);
    EXPECT_EQ(socket_option(fd.get(), SO_DOMAIN), AF_INET);
}

} // namespace
