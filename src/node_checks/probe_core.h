#pragma once

// Probe cores and their registry. A core is never started directly: a
// supervisor copy of this executable starts it, hands it the document and
// kills it when we close the supervisor's input, when this process dies
// (which closes that input too), when the core exits, or after about 12 s.

#include "base/process.h"
#include "base/result.h"
#include "node_checks/probe_config.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace node_checks {

// The longest document a supervisor takes, its line feed not counted.
inline constexpr std::size_t MAX_PROBE_DOCUMENT = 65'535;

// Every running supervisor, by the id of the ProbeCore that owns it.
struct CoreRegistry {
    std::mutex mutex;
    // Guarded by mutex. Held while a released supervisor exits, so that
    // shutdown never returns with a core still alive.
    std::vector<std::pair<std::string, base::Child>> entries;
};

CoreRegistry& CORES();

// Owns one registered supervisor. Dropping it closes the supervisor's input
// and waits for the supervisor, which kills its core first.
class [[nodiscard]] ProbeCore {
public:
    explicit ProbeCore(std::string id)
        : m_id(std::move(id))
    {
    }
    ProbeCore(ProbeCore&& other) noexcept
        : m_id(std::exchange(other.m_id, std::string()))
    {
    }
    ProbeCore& operator=(ProbeCore&&) = delete;
    ProbeCore(const ProbeCore&) = delete;
    ProbeCore& operator=(const ProbeCore&) = delete;
    ~ProbeCore() { release(); }

    const std::string& id() const { return m_id; }

    // Whether the supervisor still runs; false once it has exited or its
    // entry is gone. Never blocks on the supervisor.
    bool running() const;

    // Ends the core now rather than at drop; later calls do nothing.
    void release();

private:
    std::string m_id;
};

// Starts a supervisor for `core` (a core executable of `kind`) and hands it
// `document` on its input, which then stays open. Messages:
// "Профиль проверки слишком большой" (65,536 bytes or more),
// "Не найден модуль проверки", "Не удалось запустить проверку",
// "Не удалось передать профиль проверки", "Не удалось подготовить проверку".
[[nodiscard]] base::Result<ProbeCore> spawn_core(
    const std::filesystem::path& core, CoreKind kind, const nlohmann::json& document);

// Ends every registered probe core and waits for each supervisor.
void release_all_cores();

} // namespace node_checks
