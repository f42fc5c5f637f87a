/*
 * Checks the stored servers in small groups and keeps a shared result list that can be read while
 * the run goes on. check_nodes claims BUSY, queues an entry for each server and runs check_one on
 * a thread per server; check_one records its progress through update. When the run ends, RunGuard
 * settles the unfinished entries and frees BUSY. Cancelling only sets a flag, which the run polls.
 * RESULTS is guarded by its own mutex, which is not held while a probe runs.
 */
#include "node_checks/runs.h"

#include "base/json.h"
#include "controller/operation_guard.h"
#include "subscription/store.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <thread>

namespace node_checks {

namespace {

using Clock = std::chrono::steady_clock;

// Seven servers run as groups of 3, 3 and 1, so at most three are checked at a time.
constexpr std::size_t GROUP_SIZE = 3;

std::uint64_t now_ms()
{
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    // A system clock set before 1970 gives a negative count, which would turn into a huge unsigned
    // number.
    return ms < 0 ? 0 : std::uint64_t(ms);
}

platform::OrderedJson optional_number(const std::optional<std::uint64_t>& value)
{
    return value ? platform::OrderedJson(*value) : platform::OrderedJson(nullptr);
}

// What a result belongs to: the server's name and its outbound as stored.
std::string checked_server(const std::string& name, const nlohmann::json& outbound)
{
    // forget_changed_servers compares this text, so a new name or a changed outbound makes the old
    // result stale.
    return name + '\n' + base::dump_json_lossy(outbound);
}

// True for the states that end a check with a finding: Reachable, NoResponse and Error.
bool stamps_time(NodeState state)
{
    return state != NodeState::Queued && state != NodeState::Checking && state != NodeState::Cancelled;
}

using ProbeOutcome = base::Result<std::optional<std::uint64_t>>;

// Where the probe's thread leaves its outcome for check_one to pick up.
struct ProbeSlot {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<ProbeOutcome> outcome; // guarded by mutex
};

struct Verdict {
    NodeState state;
    std::optional<std::uint64_t> latency;
};

// Unwraps two levels: a failed Result is Error, a Result with an empty optional is NoResponse, and
// a Result holding 85 is Reachable with 85 ms.
Verdict verdict_of(const ProbeOutcome& outcome)
{
    if (!outcome)
        return { NodeState::Error, std::nullopt };
    if (!*outcome)
        return { NodeState::NoResponse, std::nullopt };
    return { NodeState::Reachable, **outcome };
}

} // namespace

std::string_view node_state_name(NodeState state)
{
    switch (state) {
    case NodeState::Queued:
        return "queued";
    case NodeState::Checking:
        return "checking";
    case NodeState::Reachable:
        return "reachable";
    case NodeState::NoResponse:
        return "no_response";
    case NodeState::Error:
        return "error";
    case NodeState::Cancelled:
        return "cancelled";
    }
    return "";
}

platform::OrderedJson NodeResult::to_json() const
{
    platform::OrderedJson json = platform::OrderedJson::object();
    json["serverId"] = server_id;
    json["state"] = node_state_name(state);
    json["latencyMs"] = optional_number(latency_ms);
    json["checkedAt"] = optional_number(checked_at);
    return json;
}

platform::OrderedJson CheckStatus::to_json() const
{
    platform::OrderedJson json = platform::OrderedJson::object();
    json["running"] = running;
    json["results"] = platform::OrderedJson::array();
    for (const auto& result : results)
        json["results"].push_back(result.to_json());
    return json;
}

// Set by the exchange in check_nodes and cleared by RunGuard::release; while it is true, a second
// run is refused.
std::atomic<bool>& BUSY()
{
    static std::atomic<bool> busy { false };
    return busy;
}

// Stays set after a cancelled run until the next check_nodes clears it.
std::atomic<bool>& CANCEL()
{
    static std::atomic<bool> cancel { false };
    return cancel;
}

ResultList& RESULTS()
{
    // Never destroyed: a run's threads may still record a result while the
    // process is leaving, after the exit event has stopped the run.
    static ResultList* const results = new ResultList;
    return *results;
}

void update(std::string_view server_id, NodeState state, std::optional<std::uint64_t> latency)
{
    ResultList& results = RESULTS();
    std::lock_guard lock(results.mutex);
    auto found = std::ranges::find(results.entries, server_id, &NodeResult::server_id);
    // forget_changed_servers may have removed the entry during the run; its result is then
    // dropped.
    if (found == results.entries.end())
        return;
    found->state = state;
    // Any state but Reachable clears the latency, so an old number cannot stand beside a new
    // state.
    found->latency_ms = state == NodeState::Reachable ? latency : std::nullopt;
    if (stamps_time(state))
        found->checked_at = now_ms();
}

void check_one(const platform::AppHandle& app, const std::string& server_id, const nlohmann::json& outbound,
    const RunLimits& limits)
{
    // The entry stays Queued here; RunGuard::release turns it into Cancelled.
    if (CANCEL().load())
        return;
    update(server_id, NodeState::Checking);

    // Counted from before the probe's thread starts, so the limit covers starting the core as well
    // as the requests.
    const auto deadline = Clock::now() + limits.probe_limit;
    ProbeSlot slot;
    // Declared after the slot, so that the probe is stopped and joined (its
    // core released) before the slot goes away.
    std::jthread probe_thread([&](std::stop_token stop) {
        // The probe runs without the lock, which is taken only to store the outcome; otherwise the
        // loop below could not watch for cancellation.
        ProbeOutcome outcome = probe(app, outbound, stop, limits.readiness);
        std::lock_guard lock(slot.mutex);
        slot.outcome = std::move(outcome);
        slot.ready.notify_all();
    });

    // This verdict stands when the loop ends at the deadline: a probe that takes too long counts
    // as no response.
    Verdict verdict { NodeState::NoResponse, std::nullopt };
    {
        std::unique_lock lock(slot.mutex);
        for (;;) {
            // Cancellation first: at exit the cores are ended right after
            // the flag is set, and their probes must not read as errors.
            if (CANCEL().load()) {
                verdict = { NodeState::Cancelled, std::nullopt };
                break;
            }
            // Looked at before the deadline, so an outcome that is already there counts even if
            // time has just run out.
            if (slot.outcome) {
                verdict = verdict_of(*slot.outcome);
                break;
            }
            auto now = Clock::now();
            if (now >= deadline)
                break;
            // Setting CANCEL does not wake this wait, so it is cut into slices. If cancel_poll
            // were 100 ms with 30 ms left, the wait would be 30 ms.
            auto pause = std::min<Clock::duration>(limits.cancel_poll, deadline - now);
            // The lock is given up while waiting, which lets the probe store its outcome; the
            // predicate covers an early notification and a spurious wakeup.
            slot.ready.wait_for(lock, pause, [&] { return slot.outcome.has_value(); });
        }
    }
    // Recorded before the probe is stopped and joined, so the result shows without waiting for its
    // core to end.
    update(server_id, verdict.state, verdict.latency);
    // An abandoned probe stops here: its requests end, its core is released.
    probe_thread.request_stop();
}

void RunGuard::release()
{
    // By a second call BUSY may belong to a newer run, which must not be marked idle.
    if (m_released)
        return;
    m_released = true;
    {
        ResultList& results = RESULTS();
        std::lock_guard lock(results.mutex);
        for (auto& entry : results.entries) {
            if (entry.state == NodeState::Queued || entry.state == NodeState::Checking)
                entry.state = NodeState::Cancelled;
        }
    }
    // Cleared last: a new run could otherwise queue its entries while the loop above is still
    // cancelling.
    BUSY().store(false);
}

namespace {

// One whole run under the operation guard, which is released when it returns.
base::Result<void> run_groups(const platform::AppHandle& app, const RunLimits& limits)
{
    // Taken before the connection check and held through all groups, so operations under the same
    // guard cannot come in between.
    base::FifoLock operation = controller::operation_guard();
    TRY(controller::require_disconnected(app));
    // A failure up to here returns before the list is cleared, so the previous results stay.
    auto profiles = TRY(subscription::probe_profiles(app));
    {
        ResultList& results = RESULTS();
        // Clearing and filling under one lock shows readers either the old list or the complete
        // new one.
        std::lock_guard lock(results.mutex);
        results.entries.clear();
        for (const auto& profile : profiles)
            results.entries.push_back(NodeResult { profile.id, NodeState::Queued, std::nullopt, std::nullopt,
                checked_server(profile.name, profile.outbound) });
    }

    for (std::size_t first = 0; first < profiles.size(); first += GROUP_SIZE) {
        if (CANCEL().load())
            break;
        // Destroyed at the end of each pass, which joins its threads: the next group starts only
        // when the slowest check of this one is done.
        std::vector<std::jthread> group;
        for (std::size_t i = first; i < std::min(first + GROUP_SIZE, profiles.size()); ++i)
            group.emplace_back([&, i] { check_one(app, profiles[i].id, profiles[i].outbound, limits); });
    }
    // A cancelled run also ends as a success; the entries' states tell the difference.
    return {};
}

} // namespace

base::Result<CheckStatus> check_nodes(const platform::AppHandle& app, const RunLimits& limits)
{
    bool idle = false;
    // The exchange tests and sets in one step, so of two callers arriving together only one gets
    // the run.
    if (!BUSY().compare_exchange_strong(idle, true))
        return base::fail(base::ErrorKind::busy, "Проверка уже идёт");
    // Cleared only after BUSY is won, so a refused call cannot undo the cancellation of the run in
    // progress.
    CANCEL().store(false);
    // Created after the claim, because its release clears BUSY.
    RunGuard run;
    TRY(run_groups(app, limits));
    // Released before the status is taken, so the answer shows this run as ended, with no entry of
    // it left queued or checking.
    run.release();
    return node_check_status();
}

void forget_changed_servers(const platform::AppHandle& app)
{
    std::map<std::string, std::string, std::less<>> servers;
    // If reading fails or nothing is stored, the map stays empty and every result is dropped. The
    // reading is done before the results are locked, so it holds up no other thread.
    if (auto stored = subscription::read_stored(app); stored && *stored) {
        for (const auto& server : (*stored)->servers)
            servers.emplace(server.id, checked_server(server.name, server.outbound));
    }
    ResultList& results = RESULTS();
    std::lock_guard lock(results.mutex);
    std::erase_if(results.entries, [&](const NodeResult& entry) {
        const auto found = servers.find(entry.server_id);
        return found == servers.end() || found->second != entry.checked_server;
    });
}

CheckStatus node_check_status()
{
    CheckStatus status;
    // Read before the list: entries are settled before BUSY is cleared, so false means the
    // finished run's states are final.
    status.running = BUSY().load();
    ResultList& results = RESULTS();
    std::lock_guard lock(results.mutex);
    status.results = results.entries;
    return status;
}

void cancel_node_checks()
{
    // Returns without waiting; check_one sees the flag at its next poll, and run_groups before its
    // next group.
    CANCEL().store(true);
}

void shutdown()
{
    CANCEL().store(true);
    // Waits for the supervisors to exit but does not join the run's threads, which notice the flag
    // themselves.
    release_all_cores();
}

} // namespace node_checks
