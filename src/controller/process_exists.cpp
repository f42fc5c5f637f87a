#include "controller/process_exists.h"

#include "base/process.h"

#include <string>

namespace controller::macos {

bool process_exists(const platform::Tools& tools, std::uint32_t pid)
{
    auto output = base::run(tools.ps.native(), { "-p", std::to_string(pid), "-o", "command=" });
    return output && output->status.success() && !output->standard_output.empty();
}

} // namespace controller::macos
