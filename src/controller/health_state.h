#pragma once

// How the running session is doing from the user's side of the tunnel: the
// count of failed connectivity probes in a row and the remark that replaces
// the plain connection word in the status.

#include "controller/vpn_status.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace controller {

// Shown after one or two failed probes in a row.
inline constexpr std::string_view CHECKING_MESSAGE = "Проверка соединения…";
// Shown from the third failed probe on, and after a failed startup check.
inline constexpr std::string_view DEGRADED_MESSAGE = "Связь нестабильна — VPN остаётся включён";
inline constexpr std::string_view CONNECTED_MESSAGE = "Подключено";
inline constexpr std::string_view DISCONNECTED_MESSAGE = "Не подключено";

// Failed probes in a row from which the session counts as degraded.
inline constexpr std::uint8_t DEGRADED_AFTER_FAILURES = 3;

// What recording one probe asks the watchdog to journal.
struct HealthAction {
    enum class Kind {
        None, // success, nothing to announce
        Recovery, // success after the degraded condition was announced
        ProbeFailure, // failure below the threshold; `failures` is the new count
        Degradation, // the failure that crossed the threshold
        StillDegraded, // a further failure while degraded
    };
    Kind kind = Kind::None;
    std::uint8_t failures = 0; // the new count, for ProbeFailure

    bool operator==(const HealthAction&) const = default;
};

struct HealthState {
    std::optional<std::string> message;
    bool degraded = false;
    std::uint8_t consecutive_failures = 0; // saturates at 255

    bool operator==(const HealthState&) const = default;

    // `success` is true when at least one connectivity endpoint answered.
    HealthAction record_probe(bool success);
    void reset();
    // Announces the degraded condition at once, as if the third probe had failed.
    void mark_degraded();
};

struct HealthStateCell {
    std::mutex mutex;
    HealthState state; // guarded by mutex
};

// The one process-wide health state, created on first use.
HealthStateCell& HEALTH_STATE();

// Runs `operation` on the health state under its lock and returns its result.
// Keep the operation to a few field updates or a copy: no I/O under the lock.
// An exception thrown by the operation releases the lock and leaves the state
// usable for the next caller.
template <class Operation> auto with_health_state(Operation&& operation)
{
    HealthStateCell& cell = HEALTH_STATE();
    std::lock_guard lock(cell.mutex);
    return std::forward<Operation>(operation)(cell.state);
}

// Resets the state, in one locked step.
void reset_health_state();
// Marks the state degraded, in one locked step.
void mark_health_degraded();

// The status the page sees for a controller answer of `connected`: the health
// remark when there is one (also when not connected), else the plain word.
VpnStatus health_status(bool connected);

} // namespace controller
