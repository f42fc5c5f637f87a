#pragma once

// The operating system's own text for an error number, for messages of the
// form "{Russian prefix}: {system text}".

#include "base/result.h"

#include <cerrno>
#include <string>
#include <system_error>

namespace base {

inline std::string system_error_text(int error)
{
    return std::error_code(error, std::system_category()).message();
}

// The text of the current errno.
inline std::string last_system_error()
{
    return system_error_text(errno);
}

// A failed operating-system call inside base/, which has no user to speak to:
// the system's text is message and detail alike, and the caller above puts its
// Russian prefix in front with base::fail_with. A missing file is `not_found`,
// so that a caller can tell it from a disk that failed.
inline std::unexpected<Error> fail_errno(int error)
{
    const ErrorKind kind = error == ENOENT ? ErrorKind::not_found : ErrorKind::system;
    std::string text = system_error_text(error);
    return fail(kind, text, text);
}

// The same for a std::error_code (std::filesystem's failures).
inline std::unexpected<Error> fail_error_code(const std::error_code& error)
{
    const ErrorKind kind = error == std::errc::no_such_file_or_directory ? ErrorKind::not_found : ErrorKind::system;
    std::string text = error.message();
    return fail(kind, text, text);
}

} // namespace base
