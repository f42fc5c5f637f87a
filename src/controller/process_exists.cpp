/*
 * Answers whether a process id is in use, either by running `ps` or by sending signal 0.
 */
#include "controller/process_exists.h"

#include "base/process.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <string>

namespace controller {

bool process_exists(const platform::Tools& tools, std::uint32_t pid)
{
    auto output = base::run(tools.ps.native(), { "-p", std::to_string(pid), "-o", "command=" });
    return output && output->status.success() && !output->standard_output.empty();
}

bool process_alive(std::uint32_t pid)
{
    // Checked before the cast to the signed pid_t, where 4294967295 would become -1.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX))
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

} // namespace controller
