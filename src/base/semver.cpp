/*
 * Parses a version by cutting it from the right: build metadata first, then the pre-release list,
 * then the three numbers that remain. A part that breaks the rules makes the whole parse fail.
 * Comparison works on the parsed fields and relies on what parsing guarantees: identifiers are
 * never empty, and numeric pre-release identifiers have no leading zeros.
 */
#include "base/semver.h"

#include <algorithm>

namespace base {

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c)
{
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// Also true for empty text, so callers that need a number must rule that out themselves.
bool all_digits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), is_digit);
}

// A numeric identifier: digits without a leading zero (a lone "0" is fine)
// that fit in 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text)
{
    if (text.empty() || !all_digits(text) || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        const std::uint64_t digit = std::uint64_t(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap silently. With value
        // 1844674407370955161, a digit of 5 just fits and a digit of 6 is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Splits on "." and checks every identifier; `numbers_strict` refuses
// leading zeros in purely numeric identifiers (pre-release, not build).
std::optional<std::vector<std::string>> split_identifiers(std::string_view text, bool numbers_strict)
{
    std::vector<std::string> parts;
    while (true) {
        const auto dot = text.find('.');
        // Without a dot, `dot` is npos and the part is all the remaining text.
        const std::string_view part = text.substr(0, dot);
        if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char))
            return std::nullopt;
        if (numbers_strict && all_digits(part) && part.size() > 1 && part[0] == '0')
            return std::nullopt;
        parts.emplace_back(part);
        if (dot == std::string_view::npos)
            return parts;
        // After a trailing dot, as in "rc.", this leaves empty text, which the next round refuses.
        text.remove_prefix(dot + 1);
    }
}

std::strong_ordering compare_identifier(const std::string& left, const std::string& right)
{
    const bool left_number = all_digits(left);
    const bool right_number = all_digits(right);
    if (left_number && right_number) {
        // Without leading zeros a longer number is the larger one; this also
        // holds for numbers beyond 64 bits.
        if (left.size() != right.size())
            return left.size() <=> right.size();
        // With equal lengths, text order of digits is numeric order.
        return left.compare(right) <=> 0;
    }
    if (left_number != right_number)
        return left_number ? std::strong_ordering::less : std::strong_ordering::greater;
    return left.compare(right) <=> 0;
}

} // namespace

std::optional<SemVer> parse_semver(std::string_view text)
{
    SemVer version;
    // The build is cut off before the hyphen search because it may contain hyphens itself:
    // "1.0.0+a-b" has no pre-release.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        if (!split_identifiers(text.substr(plus + 1), false))
            return std::nullopt;
        version.build = std::string(text.substr(plus + 1));
        text = text.substr(0, plus);
    }
    // The first hyphen starts the pre-release; later ones belong to its identifiers, so
    // "1.0.0-a-b" yields the single identifier "a-b".
    if (const auto hyphen = text.find('-'); hyphen != std::string_view::npos) {
        auto pre = split_identifiers(text.substr(hyphen + 1), true);
        if (!pre)
            return std::nullopt;
        version.pre_release = std::move(*pre);
        text = text.substr(0, hyphen);
    }
    std::uint64_t* fields[] = { &version.major, &version.minor, &version.patch };
    for (std::size_t i = 0; i < 3; ++i) {
        const auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos))
            return std::nullopt;
        auto number = parse_number(text.substr(0, dot));
        if (!number)
            return std::nullopt;
        *fields[i] = *number;
        text = i < 2 ? text.substr(dot + 1) : std::string_view();
    }
    return version;
}

std::strong_ordering compare_precedence(const SemVer& left, const SemVer& right)
{
    if (auto order = left.major <=> right.major; order != 0)
        return order;
    if (auto order = left.minor <=> right.minor; order != 0)
        return order;
    if (auto order = left.patch <=> right.patch; order != 0)
        return order;
    // A release outranks every pre-release of the same numbers.
    if (left.pre_release.empty() != right.pre_release.empty())
        return left.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    const std::size_t shared = std::min(left.pre_release.size(), right.pre_release.size());
    for (std::size_t i = 0; i < shared; ++i) {
        if (auto order = compare_identifier(left.pre_release[i], right.pre_release[i]); order != 0)
            return order;
    }
    // Reached only when all shared identifiers are equal: "alpha" sorts below "alpha.1", and two
    // releases, both with empty lists, come out equal.
    return left.pre_release.size() <=> right.pre_release.size();
}

} // namespace base
