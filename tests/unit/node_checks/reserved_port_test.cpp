// A probe's port is reserved from the moment it is chosen until its core is
// about to start. Other threads start children meanwhile, and each child holds
// a copy of the reservation until it replaces its program: the reservation
// must therefore never accept a connection, or a readiness check would take it
// for the core.

#include "base/socket.h"
#include "node_checks/probe.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace node_checks {
namespace {

// errno of a connection attempt to 127.0.0.1:port, 0 when it connected.
int connect_error(std::uint16_t port)
{
    base::UniqueFd fd = base::tcp_socket_ipv4();
    sockaddr_in address = base::loopback_ipv4(port);
    return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
}

int bind_error(std::uint16_t port)
{
    base::UniqueFd fd = base::tcp_socket_ipv4();
    sockaddr_in address = base::loopback_ipv4(port);
    return ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
}

TEST(ReservedPort, HoldsThePortWithoutEverAcceptingAConnection)
{
    auto reserved = reserve_port();
    ASSERT_TRUE(reserved.has_value()) << reserved.error();
    ASSERT_NE(reserved->port, 0);

    EXPECT_EQ(connect_error(reserved->port), ECONNREFUSED);
    EXPECT_EQ(bind_error(reserved->port), EADDRINUSE) << "another socket took the reserved port";
    auto other = reserve_port();
    ASSERT_TRUE(other.has_value()) << other.error();
    EXPECT_NE(other->port, reserved->port);

    // A copy kept by a child (as one being started by another thread keeps
    // it) after the probe has released its own still accepts nothing.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    const std::uint16_t port = reserved->port;
    reserved->bound.reset();
    EXPECT_EQ(connect_error(port), ECONNREFUSED);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    // Released everywhere: the core can take it.
    EXPECT_EQ(bind_error(port), 0);
}

} // namespace
} // namespace node_checks
