/*
 * Cuts text into tokens at ASCII whitespace and reads process ids from them, without copying
 * characters. The tokens are views into the caller's text, so that text must outlive them; the
 * parsed pair holds plain numbers and does not depend on it.
 */
#include "controller/ready_file.h"

#include <charconv>

namespace controller {

namespace {

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

std::vector<std::string_view> ready_file_tokens(std::string_view text)
{
    std::vector<std::string_view> tokens;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i]))
            ++i;
        size_t start = i;
        while (i < text.size() && !is_space(text[i]))
            ++i;
        // Trailing whitespace makes one more round that finds no token: for "12 34\n" start and i
        // both end at 6, and nothing is added.
        if (i > start)
            tokens.push_back(text.substr(start, i - start));
    }
    return tokens;
}

std::optional<std::uint32_t> parse_process_id(std::string_view token)
{
    // Only one plus is dropped, so "++7" still fails the digit check and a lone "+" fails as
    // empty.
    if (token.starts_with('+'))
        token.remove_prefix(1);
    // from_chars would accept a leading minus for nothing but signed types, and
    // stops quietly at the first non-digit, so check the whole token first.
    if (token.empty() || token.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    // With only digits left, this catches overflow: 4294967295 passes, 4294967296 does not.
    if (error != std::errc {} || end != token.data() + token.size())
        return std::nullopt;
    return value;
}

std::optional<ReadyFile> parse_ready_file(std::string_view text)
{
    std::vector<std::string_view> tokens = ready_file_tokens(text);
    if (tokens.size() != 2)
        return std::nullopt;
    std::optional<std::uint32_t> client = parse_process_id(tokens[0]);
    std::optional<std::uint32_t> controller = parse_process_id(tokens[1]);
    if (!client || !controller)
        return std::nullopt;
    return ReadyFile { *client, *controller };
}

} // namespace controller
