#pragma once

// Errors are values: every fallible operation returns its value or the one
// Russian message the user will see.

#include <expected>
#include <string>
#include <utility>

namespace base {

template <class T> using Result = std::expected<T, std::string>;

// Shorthand for the failing side: `return fail("Сообщение");`
inline std::unexpected<std::string> fail(std::string message)
{
    return std::unexpected<std::string>(std::move(message));
}

// A message that wraps a system error: "{prefix}: {error}".
inline std::unexpected<std::string> fail_with(std::string_view prefix, std::string_view system_error)
{
    std::string text(prefix);
    text += ": ";
    text += system_error;
    return std::unexpected<std::string>(std::move(text));
}

} // namespace base

#define TOVALK_CONCAT_INNER(a, b) a##b
#define TOVALK_CONCAT(a, b) TOVALK_CONCAT_INNER(a, b)

// Returns the error of a Result early; the value (if any) is discarded.
#define TRY(expr)                                                                                                      \
    do {                                                                                                               \
        auto&& tovalk_try_result = (expr);                                                                             \
        if (!tovalk_try_result)                                                                                        \
            return std::unexpected<std::string>(std::move(tovalk_try_result).error());                                 \
    } while (false)

// Declares or assigns `lhs` from a Result, returning its error early.
//   TRY_ASSIGN(auto text, read_file(path));
#define TRY_ASSIGN(lhs, expr) TRY_ASSIGN_IMPL(TOVALK_CONCAT(tovalk_try_, __LINE__), lhs, expr)
#define TRY_ASSIGN_IMPL(tmp, lhs, expr)                                                                                \
    auto tmp = (expr);                                                                                                 \
    if (!tmp)                                                                                                          \
        return std::unexpected<std::string>(std::move(tmp).error());                                                   \
    lhs = std::move(*tmp)
