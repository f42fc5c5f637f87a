// A readiness check of a probe core's port must not take a socket that got
// connected to itself for a listening core.

#include "base/socket.h"
#include "base/unique_fd.h"
#include "node_checks/probe.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace node_checks {
namespace {

sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

std::uint16_t port_of(int fd)
{
    sockaddr_in address {};
    socklen_t length = sizeof address;
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    return ntohs(address.sin_port);
}

bool connect_to(int fd, std::uint16_t port)
{
    sockaddr_in address = loopback(port);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

TEST(SelfConnection, ASocketConnectedToItsOwnPortIsToldApartFromAListener)
{
    // A socket bound to a port and connected to that same port with nothing
    // listening there: TCP's simultaneous open joins it to itself.
    base::UniqueFd lone = base::tcp_socket_ipv4();
    ASSERT_TRUE(lone);
    sockaddr_in any = loopback(0);
    ASSERT_EQ(::bind(lone.get(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_TRUE(connect_to(lone.get(), port_of(lone.get()))) << "errno " << errno;
    EXPECT_TRUE(connected_to_itself(lone.get()));

    // A real connection to a listener.
    base::UniqueFd listener = base::tcp_socket_ipv4();
    ASSERT_TRUE(listener);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    base::UniqueFd client = base::tcp_socket_ipv4();
    ASSERT_TRUE(client);
    ASSERT_TRUE(connect_to(client.get(), port_of(listener.get())));
    EXPECT_FALSE(connected_to_itself(client.get()));

    // Not connected at all.
    base::UniqueFd unconnected = base::tcp_socket_ipv4();
    EXPECT_FALSE(connected_to_itself(unconnected.get()));
}

} // namespace
} // namespace node_checks
