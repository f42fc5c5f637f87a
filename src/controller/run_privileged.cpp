#include "controller/run_privileged.h"

#include "base/orphan_reaper.h"
#include "base/process.h"
#include "base/read_file.h"
#include "base/system_error.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "controller/command_exchange.h"
#include "controller/controller_files.h"
#include "controller/controller_response.h"
#include "controller/process_exists.h"
#include "controller/project_paths.h"
#include "controller/prompt_script.h"
#include "controller/ready_file.h"
#include "controller/session.h"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace controller {

namespace {

namespace fs = std::filesystem;

void remove_ignoring_errors(const fs::path& path)
{
    std::error_code ignored;
    fs::remove(path, ignored);
}

bool exists_ignoring_errors(const fs::path& path)
{
    std::error_code ignored;
    return fs::exists(path, ignored);
}

// A ready file left by a controller that serves another client process which
// is still running: starting a second controller would fight it for the
// tunnel. A ready file that names this process is ours, whatever became of
// its controller, and never blocks a restart.
bool another_session_runs(const platform::Tools& tools, const fs::path& working_dir)
{
    std::optional<std::string> text = read_ready_file(working_dir);
    if (!text)
        return false;
    std::vector<std::string_view> tokens = ready_file_tokens(*text);
    if (tokens.empty())
        return false;
    std::optional<std::uint32_t> client = parse_process_id(tokens.front());
    return client && *client != client_process_id() && process_exists(tools, *client);
}

base::Result<void> start_controller(
    const platform::Tools& tools, const ProjectPaths& paths, const PollingRounds& rounds)
{
    if (another_session_runs(tools, paths.working_dir))
        return base::fail(base::ErrorKind::busy, "Уже работает другой сеанс контроллера VPN");
    remove_ignoring_errors(paths.working_dir / READY_FILE);
    remove_ignoring_errors(paths.working_dir / COMMAND_FILE);

    std::string script = administrator_script(serve_command(
        base::utf8_path_text(paths.controller_script), base::utf8_path_text(paths.working_dir), client_process_id()));
    auto prompt = base::Child::spawn({
        .executable = tools.osascript.native(),
        .args = { "-e", std::move(script) },
        .working_directory = std::nullopt,
        .stdin_mode = base::StdinMode::Null,
        .stdout_mode = base::OutputMode::Discard,
        .stderr_mode = base::OutputMode::Discard,
        // The controller runs as root: nothing of this process's environment
        // reaches it, not even through the prompt.
        .environment = std::vector<std::string> { std::string(PROMPT_ENVIRONMENT) },
    });
    if (!prompt)
        return base::fail_with("Не удалось открыть системный запрос прав", prompt.error());

    // The prompt keeps running for as long as the controller serves (it runs
    // the controller as its shell command), so it is never waited for here:
    // it goes to the reaper, which collects it whenever it ends.
    for (int round = 0; round < rounds.prompt_rounds; ++round) {
        if (session_is_ready(tools, paths.working_dir)) {
            base::reap_when_ended(std::move(*prompt));
            return {};
        }
        auto ended = prompt->try_wait();
        if (!ended) {
            base::reap_when_ended(std::move(*prompt));
            return base::fail_with("Не удалось проверить запрос прав", ended.error());
        }
        if (*ended)
            return base::fail(base::ErrorKind::cancelled, "Запрос прав администратора отменён или не выполнен");
        std::this_thread::sleep_for(rounds.prompt_interval);
    }
    base::reap_when_ended(std::move(*prompt));
    return base::fail(base::ErrorKind::system, "Контроллер VPN не запустился за 30 секунд");
}

base::Result<std::string> new_command_id()
{
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    if (nanoseconds < 0)
        return base::fail_with("Некорректное системное время",
            fmt::format("часы показывают время на {} нс раньше 1 января 1970 года", -nanoseconds));
    return command_id(client_process_id(), static_cast<std::uint64_t>(nanoseconds));
}

base::Result<void> wait_until_command_taken(const fs::path& command_file, const PollingRounds& rounds)
{
    for (int check = 0; check < rounds.busy_checks; ++check) {
        if (!exists_ignoring_errors(command_file))
            return {};
        std::this_thread::sleep_for(rounds.busy_interval);
    }
    if (exists_ignoring_errors(command_file))
        return base::fail(base::ErrorKind::busy, "Системный контроллер занят предыдущей командой");
    return {};
}

// The command appears under its final name only by rename, so the controller
// never reads half a line, and a failure here leaves no command in place.
base::Result<void> send_command(const fs::path& working_dir, std::string_view line)
{
    fs::path temporary = working_dir / command_temp_file_name(client_process_id());
    base::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd)
        return base::fail_with("Не удалось создать команду VPN", base::last_system_error());
    while (!line.empty()) {
        ssize_t written = ::write(fd.get(), line.data(), line.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return base::fail_with("Не удалось записать команду VPN", base::last_system_error());
        line.remove_prefix(static_cast<size_t>(written));
    }
    if (::fsync(fd.get()) != 0)
        return base::fail_with("Не удалось сохранить команду VPN", base::last_system_error());
    fd.reset();
    std::error_code error;
    fs::rename(temporary, working_dir / COMMAND_FILE, error);
    if (error)
        return base::fail_with("Не удалось отправить команду VPN", error.message());
    return {};
}

// The answer, once the controller has written it; the file is removed after
// reading.
std::optional<base::Result<void>> take_answer(const fs::path& response_file)
{
    base::Result<std::string> text = base::read_whole_file(response_file);
    if (!text)
        return std::nullopt;
    remove_ignoring_errors(response_file);
    // The controller's message goes to the page as JSON text, which must be
    // valid UTF-8.
    return parse_controller_response(base::utf8_replace_invalid(*text));
}

base::Result<void> wait_for_answer(const platform::Tools& tools, const fs::path& working_dir,
    const fs::path& response_file, const PollingRounds& rounds)
{
    for (int round = 0; round < rounds.answer_rounds; ++round) {
        if (auto answer = take_answer(response_file))
            return std::move(*answer);
        if (!session_is_ready(tools, working_dir)) {
            // The controller may have answered and ended while readiness was
            // being checked: its answer counts.
            if (auto answer = take_answer(response_file))
                return std::move(*answer);
            return base::fail(base::ErrorKind::system, "Системный контроллер VPN неожиданно остановился");
        }
        std::this_thread::sleep_for(rounds.answer_interval);
    }
    return base::fail(base::ErrorKind::system, "Системный контроллер не ответил за 15 секунд");
}

} // namespace

base::Result<void> run_privileged(platform::AppHandle app, std::string_view command, const PollingRounds& rounds)
{
    ProjectPaths paths = TRY(project_paths(app));
    const platform::Tools& tools = app.settings().tools;

    if (!session_is_ready(tools, paths.working_dir))
        TRY(start_controller(tools, paths, rounds));

    std::string id = TRY(new_command_id());
    fs::path command_file = paths.working_dir / COMMAND_FILE;
    TRY(wait_until_command_taken(command_file, rounds));
    TRY(send_command(paths.working_dir, command_line(id, command)));
    return wait_for_answer(tools, paths.working_dir, paths.working_dir / response_file_name(id), rounds);
}

} // namespace controller
