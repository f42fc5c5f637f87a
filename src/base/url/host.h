#pragma once

// Hosts of the WHATWG URL Standard: domains (after IDNA processing), IPv4 and IPv6 addresses,
// opaque hosts of non-special schemes, and the empty host.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

enum class HostKind { Domain, Ipv4, Ipv6, Opaque, Empty };

using Ipv6Address = std::array<std::uint16_t, 8>;

struct Host {
    HostKind kind = HostKind::Empty;
    // The ASCII domain (lower case, punycode for non-ASCII labels) or the percent-encoded opaque
    // host; empty for the other kinds.
    std::string name;
    // The numeric address, host byte order (127.0.0.1 is 0x7F000001); meaningful for Ipv4 only.
    std::uint32_t ipv4 = 0;
    // The eight 16-bit pieces, most significant first; meaningful for Ipv6 only.
    Ipv6Address ipv6 {};

    // "example.com", "192.0.2.1", "[2001:db8::1]", or "" for the empty host.
    [[nodiscard]] std::string serialize() const;

    bool operator==(const Host&) const = default;
};

// Special schemes get domains and IP addresses; the others get opaque hosts (and IPv6).
enum class HostSyntax { Special, Opaque };

// The host parser. `input` is the raw text between the authority's delimiters; nullopt means the
// URL fails to parse. An empty input is the caller's business (it never reaches here).
[[nodiscard]] std::optional<Host> parse_host(std::string_view input, HostSyntax syntax);

// "Domain to ASCII" with the URL Standard's UTS #46 options (non-transitional, CheckBidi,
// CheckJoiners, no hyphen or DNS-length checks), followed by the forbidden-code-point check.
[[nodiscard]] std::optional<std::string> domain_to_ascii(std::string_view domain_utf8);

// The IPv4 parser (decimal, octal "0…", hexadecimal "0x…", one to four parts) and the IPv6
// parser (without the brackets).
[[nodiscard]] std::optional<std::uint32_t> parse_ipv4(std::string_view input);
[[nodiscard]] std::optional<Ipv6Address> parse_ipv6(std::string_view input);

[[nodiscard]] std::string serialize_ipv4(std::uint32_t address);
// Lower-case hexadecimal with the first longest run of two or more zero pieces compressed.
[[nodiscard]] std::string serialize_ipv6(const Ipv6Address& address);

} // namespace base
