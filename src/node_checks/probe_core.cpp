#include "node_checks/probe_core.h"

#include "base/current_executable.h"
#include "base/json.h"
#include "base/uuid.h"
#include "node_checks/supervisor.h"

#include <algorithm>

namespace node_checks {

namespace {

// Closing the input is the supervisor's order to kill its core; its exit
// status says nothing we need.
void end_supervisor(base::Child& supervisor)
{
    supervisor.close_stdin();
    (void)supervisor.wait();
}

} // namespace

CoreRegistry& CORES()
{
    // Never destroyed, for the same reason as the results: probes released
    // by a run's threads may still reach it while the process is leaving.
    static CoreRegistry* const registry = new CoreRegistry;
    return *registry;
}

bool ProbeCore::running() const
{
    CoreRegistry& registry = CORES();
    std::lock_guard lock(registry.mutex);
    auto found = std::ranges::find(registry.entries, m_id, &std::pair<std::string, base::Child>::first);
    if (found == registry.entries.end())
        return false;
    auto state = found->second.try_wait();
    return state && !state->has_value();
}

void ProbeCore::release()
{
    if (m_id.empty())
        return;
    CoreRegistry& registry = CORES();
    std::lock_guard lock(registry.mutex);
    auto& entries = registry.entries;
    auto found = std::ranges::find(entries, m_id, &std::pair<std::string, base::Child>::first);
    m_id.clear();
    if (found == entries.end())
        return;
    // The order of the list does not matter: move the last entry into the gap.
    base::Child supervisor = std::move(found->second);
    if (found != entries.end() - 1)
        *found = std::move(entries.back());
    entries.pop_back();
    end_supervisor(supervisor);
}

base::Result<ProbeCore> spawn_core(const std::filesystem::path& core, CoreKind kind, const nlohmann::json& document)
{
    auto text = base::dump_json(document);
    if (!text)
        return base::fail_because(base::ErrorKind::damaged, "Не удалось подготовить проверку", text.error());
    if (text->size() > MAX_PROBE_DOCUMENT)
        return base::fail(base::ErrorKind::damaged, "Профиль проверки слишком большой");
    text->push_back('\n');

    auto self = base::current_executable();
    if (!self)
        return base::fail_because(base::ErrorKind::not_found, "Не найден модуль проверки", self.error());

    base::ProcessOptions options;
    options.executable = *self;
    options.args = { std::string(SUPERVISOR_FLAG), std::string(core_kind_name(kind)), core.string() };
    options.stdin_mode = base::StdinMode::Pipe;
    options.stdout_mode = base::OutputMode::Discard;
    options.stderr_mode = base::OutputMode::Discard;
    auto supervisor = base::Child::spawn(options);
    if (!supervisor)
        return base::fail_because(base::ErrorKind::system, "Не удалось запустить проверку", supervisor.error());

    ProbeCore probe_core(base::random_uuid_v4().to_string());
    if (!supervisor->has_stdin()) {
        // Nothing was registered: end the supervisor here, it has no input to
        // lose, and its end says nothing the caller needs.
        (void)supervisor->kill();
        (void)supervisor->wait();
        return base::fail(base::ErrorKind::system, "Не удалось передать профиль проверки");
    }
    auto written = supervisor->write_stdin(*text);
    {
        CoreRegistry& registry = CORES();
        std::lock_guard lock(registry.mutex);
        registry.entries.emplace_back(probe_core.id(), std::move(*supervisor));
    }
    if (!written) {
        probe_core.release();
        return base::fail(base::ErrorKind::system, "Не удалось подготовить проверку");
    }
    return probe_core;
}

void release_all_cores()
{
    CoreRegistry& registry = CORES();
    std::lock_guard lock(registry.mutex);
    // Close every input first, so that all supervisors stop at the same time;
    // the waits only reap them, their exit status says nothing we need.
    for (auto& entry : registry.entries)
        entry.second.close_stdin();
    for (auto& entry : registry.entries)
        (void)entry.second.wait();
    registry.entries.clear();
}

} // namespace node_checks
