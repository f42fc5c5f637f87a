/*
 * Asks the loader for the path on macOS and reads the /proc link elsewhere, returning system
 * failures as errors.
 */
#include "base/current_executable.h"

#include "base/system_error.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace base {

Result<std::string> current_executable()
{
#if defined(__APPLE__)
    uint32_t size = 0;
    // With no buffer this call only stores the needed size, terminating NUL included.
    _NSGetExecutablePath(nullptr, &size);
    std::string path(size, '\0');
    if (_NSGetExecutablePath(path.data(), &size) != 0)
        return fail_errno(ENAMETOOLONG);
    // Drops the NUL: "/a/b" needs 5 bytes and is cut to 4.
    path.resize(std::char_traits<char>::length(path.c_str()));
    std::error_code error;
    auto canonical = std::filesystem::canonical(path, error);
    if (error)
        return fail_error_code(error);
    return canonical.string();
#else
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return fail_error_code(error);
    return path.string();
#endif
}

} // namespace base
