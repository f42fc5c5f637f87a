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
    return fail_raw(error == ENOENT ? ErrorKind::not_found : ErrorKind::system, system_error_text(error));
}

// The same for a std::error_code (std::filesystem's failures).
inline std::unexpected<Error> fail_error_code(const std::error_code& error)
{
    const bool missing = error == std::errc::no_such_file_or_directory;
    return fail_raw(missing ? ErrorKind::not_found : ErrorKind::system, error.message());
}

} // namespace base
