/*
 * Probe results flow from the network into the shared health state, and the action that state
 * returns decides what is journalled. The periodic tick and the degraded mark both change that
 * state and then query the status anew. The startup confirmation only probes and journals, leaving
 * its caller to act on the boolean.
 */
#include "connection/health_tick.h"

#include "base/tasks.h"
#include "connection/connectivity_probe.h"
#include "connection/journal.h"
#include "controller/health_state.h"
#include "controller/status_query.h"

#include <fmt/format.h>

namespace connection {

base::Result<controller::VpnStatus> health_tick(const platform::AppHandle& app)
{
    // TRY leaves the function with the error, so a failed query means no probe and no journal
    // entry.
    const controller::VpnStatus before = TRY(controller::status(app));
    if (!before.connected)
        return before;

    const ProbeResult probe = TRY(probe_connectivity(app.settings()));
    write_health_event(app, "probe", probe);

    // The callback only records the outcome and hands back an action; the journal is written from
    // that copy afterwards.
    const controller::HealthAction action = controller::with_health_state(
        [&](controller::HealthState& state) { return state.record_probe(probe.succeeded()); });
    switch (action.kind) {
    case controller::HealthAction::Kind::Recovery:
        write_health_event(app, "recovered", probe);
        break;
    case controller::HealthAction::Kind::ProbeFailure:
        write_health_event(app, "probe-failed", probe, fmt::format("consecutive_failures={}", action.failures));
        break;
    case controller::HealthAction::Kind::Degradation:
        write_health_event(app, "connection-degraded", probe);
        break;
    case controller::HealthAction::Kind::None:
    // An already degraded session adds nothing beyond the "probe" entry above.
    case controller::HealthAction::Kind::StillDegraded:
        break;
    }
    // The earlier status predates the recorded probe, so it is queried again.
    return controller::status(app);
}

base::Result<controller::VpnStatus> mark_startup_degraded(const platform::AppHandle& app)
{
    // The lock is given back before the journal is written.
    controller::mark_health_degraded();
    write_health_event(app, "startup-degraded");
    return controller::status(app);
}

bool probe_connectivity_with_retries(const platform::AppHandle& app)
{
    for (int attempt = 1; attempt <= STARTUP_PROBE_ATTEMPTS; ++attempt) {
        auto probe = probe_connectivity(app.settings());
        // A preparation failure ends the confirmation without using the remaining attempts.
        if (!probe)
            return false;
        write_health_event(app, "startup-probe", *probe, fmt::format("attempt={}", attempt));
        if (probe->succeeded())
            return true;
        // No pause follows the last attempt, so three failed probes involve two pauses.
        if (attempt == STARTUP_PROBE_ATTEMPTS)
            return false;
        // A process that is shutting down stops waiting; the start then counts
        // as unconfirmed.
        if (!base::sleep_for(base::this_task_stop_token(), STARTUP_PROBE_PAUSE))
            return false;
    }
    return false;
}

} // namespace connection
