#pragma once

// Errors are values: every fallible operation returns its value or an Error.
//
// The rule for an Error's three parts:
//
// - `message` is, above base/, the user's whole Russian text: exactly what the
//   page shows, including the ": {system text}" that a product message carries
//   after its prefix. Nothing else is shown to the user.
// - `detail` keeps the operating system's or a library's own words apart (the
//   errno text, curl's text, the JSON reader's reason), for logs and support
//   reports; it is empty when there are none.
// - `kind` is for code that must decide (recover, retry, stay quiet). Code
//   decides by the kind, never by the message: a change of wording must not
//   change what the program does.
//
// Inside base/ there is no user to speak to, so a message may be the
// operating system's text itself (kind `system`, the same text as detail);
// the caller above wraps it with base::fail_with and its own Russian prefix.
//
// Result is [[nodiscard]] as a type, so a dropped result is a warning
// (-Wunused-result, an error for src/); where dropping one is right, the call
// says so with `(void)` and a comment giving the reason.

#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace base {

enum class ErrorKind {
    damaged, // malformed or invalid input from outside, or a damaged stored file
    unsupported, // a version, protocol, field or platform this client does not support
    not_found, // a missing file, server, entry or application
    busy, // another task runs, a guard is taken
    cancelled, // the user said no, closed a prompt, or a stop was asked
    system, // an operating-system call, a process, the network or the disk failed
    internal, // cannot happen unless the program is wrong
};

struct Error {
    ErrorKind kind = ErrorKind::internal;
    std::string message;
    std::string detail;

    bool operator==(const Error&) const = default;
};

template <class T = void> class [[nodiscard]] Result : public std::expected<T, Error> {
public:
    using std::expected<T, Error>::expected;
    // What std::expected's own members (and_then, transform, …) return.
    Result(std::expected<T, Error> other)
        : std::expected<T, Error>(std::move(other))
    {
    }

    // Two results compare as std::expected does. Without this, std::expected's
    // comparison with a plain value would take the other Result for the value.
    friend bool operator==(const Result& left, const Result& right)
    {
        return static_cast<const std::expected<T, Error>&>(left) == static_cast<const std::expected<T, Error>&>(right);
    }
};

// The failing side: `return base::fail(ErrorKind::damaged, "Сообщение");`
inline std::unexpected<Error> fail(ErrorKind kind, std::string message, std::string detail = {})
{
    return std::unexpected<Error>(Error { kind, std::move(message), std::move(detail) });
}

// A lower layer's own words, unwrapped: the text is message and detail alike.
// For base/ and for the diagnostic texts below the features, which a caller
// wraps with its own Russian prefix (base::fail_with) or replaces.
inline std::unexpected<Error> fail_raw(ErrorKind kind, std::string text)
{
    std::string detail = text;
    return fail(kind, std::move(text), std::move(detail));
}

// A Russian prefix in front of text that is not ours (the system's, a
// library's): "{prefix}: {detail}", with that text kept as the detail.
inline std::unexpected<Error> fail_with(ErrorKind kind, std::string_view prefix, std::string_view detail)
{
    std::string text(prefix);
    text += ": ";
    text += detail;
    return fail(kind, std::move(text), std::string(detail));
}

inline std::unexpected<Error> fail_with(std::string_view prefix, std::string_view system_detail)
{
    return fail_with(ErrorKind::system, prefix, system_detail);
}

// Our own message for a lower layer's failure, which is kept as the detail:
// its detail, or its message when it has none.
inline std::unexpected<Error> fail_because(ErrorKind kind, std::string message, const Error& cause)
{
    return fail(kind, std::move(message), cause.detail.empty() ? cause.message : cause.detail);
}

// A Russian prefix in front of a lower layer's failure: "{prefix}: {cause's
// message}", with the detail as fail_because keeps it and, unless named, the
// cause's kind.
inline std::unexpected<Error> fail_with(ErrorKind kind, std::string_view prefix, const Error& cause)
{
    std::string text(prefix);
    text += ": ";
    text += cause.message;
    return fail_because(kind, std::move(text), cause);
}

inline std::unexpected<Error> fail_with(std::string_view prefix, const Error& cause)
{
    return fail_with(cause.kind, prefix, cause);
}

// The kind's name as written in the enumeration, for test output and logs.
inline std::string_view kind_name(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::damaged:
        return "damaged";
    case ErrorKind::unsupported:
        return "unsupported";
    case ErrorKind::not_found:
        return "not_found";
    case ErrorKind::busy:
        return "busy";
    case ErrorKind::cancelled:
        return "cancelled";
    case ErrorKind::system:
        return "system";
    case ErrorKind::internal:
        return "internal";
    }
    return "unknown";
}

// For test output and diagnostics: the message, then the kind and any detail.
inline std::ostream& operator<<(std::ostream& out, const Error& error)
{
    out << error.message << " [" << kind_name(error.kind);
    if (!error.detail.empty())
        out << ": " << error.detail;
    return out << "]";
}

} // namespace base

// The value of a Result, or an early return of its error (kind, message and
// detail as they are) from the enclosing function:
//   auto text = TRY(base::read_whole_file(path));
//   TRY(write_stored(app, record));
// An expression (a GNU statement expression, which g++ and clang both
// accept), so it also assigns (`x = TRY(...)`) and stands under a brace-less
// `if`. The value is moved out, so move-only values work. Variadic so that
// commas in the argument need no extra parentheses.
#define TRY(...)                                                                                                       \
    ({                                                                                                                 \
        auto&& tovalk_try_result = (__VA_ARGS__);                                                                      \
        if (!tovalk_try_result) [[unlikely]]                                                                           \
            return std::unexpected<::base::Error>(std::move(tovalk_try_result).error());                               \
        *std::move(tovalk_try_result);                                                                                 \
    })
