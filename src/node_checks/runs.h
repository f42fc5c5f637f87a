#pragma once

// Node-check runs: every server of the subscription probed, three at a time,
// with per-server results that the page polls while the run goes on. A run
// holds the operation guard throughout and needs the VPN off.

#include "base/result.h"
#include "node_checks/probe.h"
#include "platform/app.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace node_checks {

enum class NodeState { Queued, Checking, Reachable, NoResponse, Error, Cancelled };

// "queued", "checking", "reachable", "no_response", "error", "cancelled".
std::string_view node_state_name(NodeState state);

struct NodeResult {
    std::string server_id;
    NodeState state = NodeState::Queued;
    std::optional<std::uint64_t> latency_ms; // only with Reachable
    std::optional<std::uint64_t> checked_at; // milliseconds since the Unix epoch
    // The server that was checked under this id (its name and outbound); ids
    // are positions, and a later list may give the id to another server.
    // Never sent to the page.
    std::string checked_server {};

    platform::OrderedJson to_json() const;
};

struct CheckStatus {
    bool running = false;
    std::vector<NodeResult> results;

    platform::OrderedJson to_json() const;
};

// A run is in progress.
std::atomic<bool>& BUSY();
// Cancellation asked for; cleared when a run starts.
std::atomic<bool>& CANCEL();

struct ResultList {
    std::mutex mutex;
    std::vector<NodeResult> entries; // guarded by mutex, in server order
};
// The results of the current or the last run.
ResultList& RESULTS();

// The limits of a run: one server's probe may take `probe_limit`, cancellation
// is noticed within `cancel_poll`, and the core's readiness wait.
struct RunLimits {
    std::chrono::milliseconds probe_limit { 9'000 };
    std::chrono::milliseconds cancel_poll { 50 };
    ReadinessWait readiness {};
};

// Sets the state (and the latency, present only for Reachable) of the first
// entry with `server_id`; final states other than Cancelled also stamp
// "checkedAt". An id that is not listed is ignored.
void update(std::string_view server_id, NodeState state, std::optional<std::uint64_t> latency = std::nullopt);

// Checks one server to a final state, racing its probe against
// cancellation and the probe time limit; the probe's core is released
// before this returns.
void check_one(const platform::AppHandle& app, const std::string& server_id, const nlohmann::json& outbound,
    const RunLimits& limits = {});

// Ends a run when dropped: entries still queued or checking become
// cancelled, then BUSY is cleared.
class [[nodiscard]] RunGuard {
public:
    RunGuard() = default;
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;
    ~RunGuard() { release(); }
    void release();

private:
    bool m_released = false;
};

// The command `check_nodes`: a whole run over all servers, answered when it
// is over. Fails at once with "Проверка уже идёт" while another run goes on;
// the previous results stay when the run cannot start.
[[nodiscard]] base::Result<CheckStatus> check_nodes(const platform::AppHandle& app, const RunLimits& limits = {});

// After the stored servers changed (an import, a refresh, an accepted
// offer): drops the result of every server that is gone or whose id now
// names another server (another name or outbound), so that no figure passes
// to a server that was never checked. Unchanged servers keep theirs. Without
// a readable subscription every result goes.
void forget_changed_servers(const platform::AppHandle& app);

// The command `node_check_status`: progress of the current or last run.
CheckStatus node_check_status();

// The command `cancel_node_checks`: asks the current run, if any, to stop.
void cancel_node_checks();

// At application exit: cancels the run and ends every probe core.
void shutdown();

} // namespace node_checks
