/*
 * Turns the host text of a URL into a typed Host and writes hosts back as text. parse_host chooses
 * the path: a leading bracket means IPv6, opaque syntax is only checked and percent-encoded, and
 * everything else is percent-decoded, mapped to ASCII and checked before it may be read as IPv4.
 * The order matters, since escapes can hide the digits of an address until they are decoded. A
 * failure at any step yields an empty optional instead of a partial host.
 */
#include "base/url/host.h"

#include "base/ascii.h"
#include "base/url/idna.h"
#include "base/url/percent_encoding.h"
#include "base/utf8.h"

#include <fmt/format.h>

#include <vector>

namespace base {
namespace {

using ascii::hex_value;
using ascii::is_digit;
using ascii::to_lower;

// "%" is absent here, so an opaque host may contain it; the stricter domain set below adds it.
bool is_forbidden_host_code_point(unsigned char c)
{
    switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

bool is_forbidden_domain_code_point(unsigned char c)
{
    // A "%" at this point survived decoding: "%2541" decodes once to "%41" and is refused, not
    // decoded again.
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Never returns an empty list, so callers may use back() at once: "" gives one empty part and
// "1.2." gives "1", "2" and "". The parts are views into text, which must outlive them.
std::vector<std::string_view> split_on_dots(std::string_view text)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// The IPv4 number parser. Values saturate above 2^32 so that absurdly long inputs still fail
// the range checks later instead of wrapping around.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input)
{
    if (input.empty())
        return std::nullopt;
    // The prefix picks the radix: "0x10" is 16, "010" is 8, and "08" is refused because 8 is no
    // octal digit. A bare "0x" leaves no digits and counts as 0.
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    // Clamping after each digit keeps the next multiplication by at most 16 far below 64 bits. The
    // largest limit in parse_ipv4 is 2^32, so a clamped value still fails there.
    constexpr std::uint64_t SATURATED = std::uint64_t { 1 } << 40;
    std::uint64_t value = 0;
    for (const char c : input) {
        const int digit = hex_value(c);
        if (digit < 0 || digit >= radix)
            return std::nullopt;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        if (value > SATURATED)
            value = SATURATED;
    }
    return value;
}

bool ends_in_a_number(std::string_view domain)
{
    std::vector<std::string_view> parts = split_on_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos)
        return true;
    return parse_ipv4_number(last).has_value();
}

// Pure ASCII without any "xn--" label needs no IDNA mapping beyond lower-casing; this keeps ICU
// off the common path.
bool is_plain_ascii_domain(std::string_view domain)
{
    for (const char c : domain) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    for (const std::string_view label : split_on_dots(domain)) {
        if (label.size() >= 4 && to_lower(label[0]) == 'x' && to_lower(label[1]) == 'n' && label[2] == '-'
            && label[3] == '-')
            return false;
    }
    return true;
}

std::optional<Host> parse_opaque_host(std::string_view input)
{
    for (const char c : input) {
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c)))
            return std::nullopt;
    }
    // "foo://" has a host, and it is the empty host rather than an empty opaque one.
    Host host;
    if (input.empty())
        return host;
    host.kind = HostKind::Opaque;
    host.name = percent_encode(input, EncodeSet::C0Control);
    return host;
}

} // namespace

// Reads only the field that belongs to kind; an empty host gives an empty string.
std::string Host::serialize() const
{
    switch (kind) {
    case HostKind::Ipv4:
        return serialize_ipv4(ipv4);
    case HostKind::Ipv6: {
        // Built by appending: GCC 12 warns falsely (-Wrestrict) about "[" + text + "]" at -O3.
        std::string out = "[";
        out += serialize_ipv6(ipv6);
        out += ']';
        return out;
    }
    case HostKind::Domain:
    case HostKind::Opaque:
        return name;
    case HostKind::Empty:
        break;
    }
    return {};
}

std::optional<std::string> domain_to_ascii(std::string_view domain)
{
    std::string ascii;
    if (is_plain_ascii_domain(domain)) {
        ascii.resize(domain.size());
        for (std::size_t i = 0; i < domain.size(); ++i)
            ascii[i] = to_lower(domain[i]);
    } else {
        auto mapped = idna::to_ascii(domain);
        if (!mapped)
            return std::nullopt;
        ascii = std::move(*mapped);
    }
    // These checks look at the mapped text, because mapping can change which characters are
    // present. An empty domain fails here, so only opaque syntax can produce the empty host.
    if (ascii.empty())
        return std::nullopt;
    for (const char c : ascii) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
            return std::nullopt;
    }
    return ascii;
}

std::optional<Host> parse_host(std::string_view input, HostSyntax syntax)
{
    // A leading bracket settles the matter under either syntax: a bad address fails the host and
    // is never retried as a name.
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']')
            return std::nullopt;
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address)
            return std::nullopt;
        Host host;
        host.kind = HostKind::Ipv6;
        host.ipv6 = *address;
        return host;
    }
    if (syntax == HostSyntax::Opaque)
        return parse_opaque_host(input);

    std::string decoded = percent_decode(input);
    if (!is_valid_utf8(decoded))
        decoded = utf8_replace_invalid(decoded);
    auto ascii = domain_to_ascii(decoded);
    if (!ascii)
        return std::nullopt;
    // There is no way back to a domain from here: "foo.1" ends in a number, "foo" is not one, and
    // the whole host is refused.
    if (ends_in_a_number(*ascii)) {
        auto address = parse_ipv4(*ascii);
        if (!address)
            return std::nullopt;
        Host host;
        host.kind = HostKind::Ipv4;
        host.ipv4 = *address;
        return host;
    }
    Host host;
    host.kind = HostKind::Domain;
    host.name = std::move(*ascii);
    return host;
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input)
{
    std::vector<std::string_view> parts = split_on_dots(input);
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return std::nullopt;
    std::vector<std::uint64_t> numbers;
    numbers.reserve(parts.size());
    for (const std::string_view part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number)
            return std::nullopt;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255)
            return std::nullopt;
    }
    const std::uint64_t last = numbers.back();
    // The last number fills all the bytes the others leave. "127.1" has two parts, so the last
    // must be below 2^24, and the sum 127 * 2^24 + 1 is 127.0.0.1. With four parts the limit is
    // 256.
    if (last >= (std::uint64_t { 1 } << (8 * (5 - numbers.size()))))
        return std::nullopt;
    std::uint64_t address = last;
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

std::optional<Ipv6Address> parse_ipv6(std::string_view input)
{
    Ipv6Address address {};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    // Gives -1 past the end, so looking ahead needs no bounds check. The cast to unsigned char
    // keeps a byte of 0xFF from looking like that -1.
    const auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };

    if (at(p) == ':') {
        if (at(p + 1) != ':')
            return std::nullopt;
        p += 2;
        // The "::" uses up one index itself, so it stands for at least one zero piece; compress
        // remembers the index that follows it.
        ++piece_index;
        compress = piece_index;
    }
    while (at(p) != -1) {
        // Guards the array: no piece may be written once eight indexes are used.
        if (piece_index == 8)
            return std::nullopt;
        // The colon after a piece was consumed in the previous round, so a colon here is the
        // second of a "::", which may occur only once.
        if (at(p) == ':') {
            if (compress)
                return std::nullopt;
            ++p;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && at(p) != -1 && hex_value(at(p)) >= 0) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0)
                return std::nullopt;
            // The digits just read as hexadecimal were the first decimal number of an embedded
            // IPv4 address, so they are read again. That address fills two pieces, hence the index
            // limit of 6.
            p -= length;
            if (piece_index > 6)
                return std::nullopt;
            int numbers_seen = 0;
            while (at(p) != -1) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return std::nullopt;
                }
                if (at(p) == -1 || !is_digit(at(p)))
                    return std::nullopt;
                while (at(p) != -1 && is_digit(at(p))) {
                    const auto number = static_cast<unsigned>(at(p) - '0');
                    if (!ipv4_piece)
                        ipv4_piece = number;
                    else if (*ipv4_piece == 0)
                        return std::nullopt;
                    else
                        ipv4_piece = *ipv4_piece * 10 + number;
                    if (*ipv4_piece > 255)
                        return std::nullopt;
                    ++p;
                }
                // Two decimal numbers share a piece: 192 then 168 gives 192 * 256 + 168, which is
                // 0xC0A8.
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece_index;
            }
            if (numbers_seen != 4)
                return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single colon at the end is refused, while "1::" passes because a second colon
            // follows.
            if (at(p) == -1)
                return std::nullopt;
        } else if (at(p) != -1) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    // Moves the pieces written after "::" to the end, last one first, and leaves zeros in the gap.
    // For "1::2", compress is 2 and piece_index 3, so one swap carries the 2 from index 2 to index
    // 7.
    if (compress) {
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv4(std::uint32_t address)
{
    return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF);
}

std::string serialize_ipv6(const Ipv6Address& address)
{
    // The first longest run of at least two zero pieces is written as "::".
    std::optional<std::size_t> compress;
    // Starting at 1 rules out a lone zero, and the strict comparison below keeps the earlier of
    // two equal runs.
    std::size_t best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < 8 && address[end] == 0)
            ++end;
        if (end - i > best_length) {
            best_length = end - i;
            compress = i;
        }
        i = end;
    }
    std::string out;
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0)
            continue;
        ignore_zero = false;
        if (compress == i) {
            // Past index 0 the previous piece has already written its colon, so one more completes
            // the "::": 1, six zeros and 2 become "1:", ":" and "2".
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        out += fmt::format("{:x}", address[i]);
        if (i != 7)
            out += ':';
    }
    return out;
}

} // namespace base
