/*
 * Folds probe results into one locked state and reads the status remark back from it. Failures 1
 * and 2 give ProbeFailure, the third Degradation, later ones StillDegraded; a success clears
 * everything and gives Recovery if the state was degraded.
 */
#include "controller/health_state.h"

#include <limits>

namespace controller {

HealthAction HealthState::record_probe(bool success)
{
    if (success) {
        // Taken before reset() clears the flag, or Recovery would never be reported.
        bool was_degraded = degraded;
        reset();
        return { was_degraded ? HealthAction::Kind::Recovery : HealthAction::Kind::None, 0 };
    }

    // Wrapping from 255 to 0 would drop a degraded session back to ProbeFailure.
    if (consecutive_failures < std::numeric_limits<std::uint8_t>::max())
        ++consecutive_failures;

    if (consecutive_failures < DEGRADED_AFTER_FAILURES) {
        message = std::string(CHECKING_MESSAGE);
        return { HealthAction::Kind::ProbeFailure, consecutive_failures };
    }

    message = std::string(DEGRADED_MESSAGE);
    if (degraded)
        return { HealthAction::Kind::StillDegraded, 0 };
    degraded = true;
    return { HealthAction::Kind::Degradation, 0 };
}

void HealthState::reset()
{
    *this = HealthState {};
}

void HealthState::mark_degraded()
{
    // With the count at 3 the next failure gives StillDegraded, not ProbeFailure with 1.
    consecutive_failures = DEGRADED_AFTER_FAILURES;
    degraded = true;
    message = std::string(DEGRADED_MESSAGE);
}

HealthStateCell& HEALTH_STATE()
{
    static HealthStateCell cell;
    return cell;
}

void reset_health_state()
{
    with_health_state([](HealthState& state) { state.reset(); });
}

void mark_health_degraded()
{
    with_health_state([](HealthState& state) { state.mark_degraded(); });
}

VpnStatus health_status(bool connected)
{
    std::optional<std::string> remark = with_health_state([](const HealthState& state) { return state.message; });
    if (remark)
        return { connected, std::move(*remark) };
    return { connected, std::string(connected ? CONNECTED_MESSAGE : DISCONNECTED_MESSAGE) };
}

} // namespace controller
