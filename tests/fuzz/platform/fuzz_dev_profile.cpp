#include "platform/settings.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

// Any bytes in a development profile: loading must not crash, a refusal names
// the file it came from on one line, and an accepted profile still has the two
// connectivity endpoints the watchdog reports on. The profile is read from an
// anonymous in-memory file so that the run touches no disk.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int fd = memfd_create("profile", MFD_CLOEXEC);
    static const std::string path = fmt::format("/proc/self/fd/{}", fd);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    const auto settings = platform::load_dev_profile(path);
    if (!settings) {
        const std::string prefix = fmt::format("Профиль разработчика {}: ", path);
        if (!settings.error().message.starts_with(prefix) || settings.error().message.find('\n') != std::string::npos)
            std::abort();
        return 0;
    }
    if (settings->connectivity_endpoints.size() != 2)
        std::abort();
    return 0;
}
