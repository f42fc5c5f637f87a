/*
 * Builds the two matching halves of a local SOCKS5 link: an outbound that dials a loopback port,
 * and an Xray configuration that listens there and forwards to the server. The port is reserved
 * first and held while the server's name is resolved, then the rewritten server is converted for
 * Xray. Both halves carry the same port, user name and password, so they are only usable as a pair
 * from one call. Any failing step ends the preparation with its error.
 */
#include "transport/bridge.h"

#include "base/json.h"
#include "base/socket.h"
#include "base/uuid.h"
#include "transport/outbound_schema.h"
#include "transport/xray_outbound.h"

#include <arpa/inet.h>
#include <cstdint>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <utility>

namespace transport {
namespace {

using nlohmann::json;

// Goes into both halves; the login works only while they agree.
constexpr const char* USER = "tovalk";

// A listener on 127.0.0.1 with a port of the system's choosing. The caller keeps it open while the
// configuration is prepared and lets it close on return; the bridge binds the port afterwards.
struct Probe {
    base::UniqueFd listener;
    std::uint16_t port = 0;
};

base::Result<Probe> reserve_loopback_port()
{
    base::UniqueFd listener = base::tcp_socket_ipv4();
    // Port 0 asks the kernel to pick a free port, which getsockname reads back below.
    sockaddr_in address = base::loopback_ipv4(0);
    if (!listener || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener.get(), 1) != 0)
        return base::fail(base::ErrorKind::system, "Не удалось выделить локальный порт");
    // An in-out argument: it must hold the buffer's size before the call.
    socklen_t length = sizeof address;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0
        || address.sin_family != AF_INET || ntohs(address.sin_port) == 0)
        return base::fail(base::ErrorKind::system, "Не удалось определить локальный порт");
    return Probe { std::move(listener), ntohs(address.sin_port) };
}

std::optional<std::uint16_t> port_number(const json* value)
{
    if (value == nullptr || !value->is_number_integer())
        return std::nullopt;
    // The library keeps signed and unsigned integers apart, so each is compared at 64 bits before
    // narrowing; 65536 is refused here, where a plain conversion would turn it into 0.
    if (value->is_number_unsigned())
        return value->get<std::uint64_t>() <= 65535 ? std::optional<std::uint16_t>(value->get<std::uint16_t>())
                                                    : std::nullopt;
    const auto number = value->get<std::int64_t>();
    return number >= 0 && number <= 65535 ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(number))
                                          : std::nullopt;
}

// Lets unique_ptr free the whole resolver list on every way out of the function.
struct AddrinfoDeleter {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

base::Result<std::string> first_ipv4_address(const std::string& host, std::uint16_t port)
{
    addrinfo hints {};
    // Both families are requested and IPv4 is picked in the loop, so a name with only IPv6
    // addresses gets the "no IPv4" message instead of a resolver failure.
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver may list the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return base::fail(base::ErrorKind::system, "Не удалось определить адрес VPN-сервера");
    // Ownership starts only after success, as a failed call gives no list to free.
    const std::unique_ptr<addrinfo, AddrinfoDeleter> list(found);
    for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || entry->ai_addr == nullptr)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr)
            return std::string(text);
    }
    return base::fail(base::ErrorKind::not_found, "У сервера нет доступного IPv4-адреса");
}

} // namespace

bool is_ip_literal(const std::string& host)
{
    in_addr v4 {};
    in6_addr v6 {};
    return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

base::Result<Bridge> prepare_bridge(const json& server_outbound)
{
    // Stays in scope to the end, so the port cannot go to another program while the resolver
    // blocks.
    const Probe probe = TRY(reserve_loopback_port());

    // Works on a copy; the caller's outbound keeps its host name.
    json server = server_outbound;
    const std::string host = TRY(required(server, schema::SERVER));
    // A literal address, IPv6 included, skips the resolver and with it the port check.
    if (!is_ip_literal(host)) {
        // The port only accompanies the name to the resolver, but a value that is no port at all
        // means the stored profile is damaged; wrapping it silently would hide that.
        const auto port = port_number(schema::find(server, schema::SERVER_PORT));
        if (!port)
            return base::fail(base::ErrorKind::damaged, "Некорректный порт");
        const std::string address = TRY(first_ipv4_address(host, *port));
        // Only the address changes; a TLS server name stored in its own member stays as it was.
        // This must precede the Xray conversion, which reads the copy.
        schema::set(server, schema::SERVER, address);
    }

    // One value for both halves; generating it twice would make the proxy refuse the login.
    const std::string password = base::random_uuid_v4().to_string();
    const json xray = TRY(xray_outbound(server));

    Bridge bridge;
    bridge.outbound = {
        { "type", "socks" },
        { "tag", schema::TAG },
        { "server", "127.0.0.1" },
        { "server_port", probe.port },
        { "version", "5" },
        { "username", USER },
        { "password", password },
    };
    // The explicit json::array calls matter: a bare brace list whose elements are all pairs
    // starting with a string would become an object, not a list.
    bridge.xray_config = {
        { "log", { { "loglevel", "none" } } },
        { "inbounds",
            json::array({ {
                { "tag", "local-in" },
                { "listen", "127.0.0.1" },
                { "port", probe.port },
                { "protocol", "socks" },
                { "settings",
                    {
                        { "auth", "password" },
                        { "accounts", json::array({ { { "user", USER }, { "pass", password } } }) },
                        { "udp", true },
                        { "ip", "127.0.0.1" },
                    } },
            } }) },
        { "outbounds", json::array({ xray }) },
    };
    return bridge;
}

} // namespace transport
