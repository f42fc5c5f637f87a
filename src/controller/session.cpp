/*
 * Decides whether a live controller belongs to this process by narrowing step by step: read the
 * file, parse two ids, match the first against our own, then look up the second. An unreadable
 * file, malformed text and another client's id all end as an empty result, which the readiness
 * check turns into false.
 */
#include "controller/session.h"

#include "base/read_file.h"
#include "controller/controller_files.h"
#include "controller/process_exists.h"
#include "controller/ready_file.h"

#include <unistd.h>

namespace controller {

std::uint32_t client_process_id()
{
    return static_cast<std::uint32_t>(::getpid());
}

std::optional<std::string> read_ready_file(const std::filesystem::path& working_dir)
{
    base::Result<std::string> text = base::read_whole_file(working_dir / READY_FILE);
    if (!text)
        return std::nullopt;
    return std::move(*text);
}

std::optional<std::uint32_t> ready_controller_pid(const std::filesystem::path& working_dir)
{
    std::optional<std::string> text = read_ready_file(working_dir);
    if (!text)
        return std::nullopt;
    std::optional<ReadyFile> ready = parse_ready_file(*text);
    // For process 500, the text "501 900" gives nothing, even if 900 is running.
    if (!ready || ready->client_pid != client_process_id())
        return std::nullopt;
    return ready->controller_pid;
}

bool session_is_ready(const platform::Tools& tools, const std::filesystem::path& working_dir)
{
    std::optional<std::uint32_t> controller = ready_controller_pid(working_dir);
    return controller && process_exists(tools, *controller);
}

} // namespace controller
