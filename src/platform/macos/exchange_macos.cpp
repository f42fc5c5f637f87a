// The macOS counterpart of exchange_linux.cpp, built only for the Mac.

#include "base/system_error.h"
#include "platform/exchange.h"

#include <cerrno>
#include <stdio.h>
#include <system_error>

namespace platform {

base::Result<Exchange> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b)
{
    if (::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) == 0)
        return Exchange::Done;
    // ENOTSUP: the volume cannot swap (HFS+ without the capability, some
    // network volumes); EINVAL: a flag this system does not know.
    if (errno == ENOTSUP || errno == EINVAL)
        return Exchange::Unsupported;
    return base::fail_errno(errno);
}

} // namespace platform
