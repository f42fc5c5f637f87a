#pragma once

// The operating system's own text for an error number, for messages of the
// form "{Russian prefix}: {system text}".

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

} // namespace base
