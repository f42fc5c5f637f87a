#include "base/system_error.h"
#include "platform/exchange.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <system_error>

namespace platform {

base::Result<Exchange> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b)
{
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
        return Exchange::Done;
    // EINVAL: this file system has no exchange; ENOSYS: this kernel has none.
    if (errno == EINVAL || errno == ENOSYS)
        return Exchange::Unsupported;
    return base::fail_errno(errno);
}

} // namespace platform
