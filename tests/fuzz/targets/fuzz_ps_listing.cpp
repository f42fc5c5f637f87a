#include "base/utf8.h"
#include "targets/running_apps.h"
#include "targets/task_paths.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

// Any ps output: it is refused unless it is UTF-8; what is accepted gives
// entries that each name a counted bundle, a selectable executable or the
// Codex tool, with counts that add up to no more than the lines. Any lsof
// output gives no executable or a supported Codex one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto executable = targets::codex_executable(text); executable && !targets::is_supported_codex_cli(*executable))
        std::abort();
    (void)targets::codex_process_ids(text);

    base::ProcessOutput output;
    output.status.code = 0;
    output.standard_output = std::string(text);
    if (!targets::check_ps_output(output))
        return 0;

    std::uint64_t counted = 0;
    for (const auto& entry : targets::build_catalogue(targets::count_processes(text))) {
        const std::string_view path = entry.path;
        bool known = path == "process-path://codex"
            || (path.starts_with("process-file://") && targets::selectable_task_path(path.substr(15)))
            || (path.ends_with(".app") && path.find("/Applications/") != std::string_view::npos);
        if (!known || entry.process_count == 0 || !base::is_valid_utf8(entry.name))
            std::abort();
        counted += entry.process_count;
    }
    const auto lines = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (counted > lines)
        std::abort();
    return 0;
}
