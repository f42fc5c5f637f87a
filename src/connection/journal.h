#pragma once

// The health event journal: an append-only record of session starts and
// stops, connectivity probes and changes of the health state, kept for
// diagnosis after the fact. Nothing in the client reads it back.

#include "connection/connectivity_probe.h"
#include "platform/app.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace connection {

// In the working directory. The current journal is moved to the previous
// name once it has reached JOURNAL_ROTATE_BYTES; only one older generation is
// kept.
inline constexpr std::string_view JOURNAL_FILE = "health-events.jsonl";
inline constexpr std::string_view PREVIOUS_JOURNAL_FILE = "health-events.previous.jsonl";
inline constexpr std::uintmax_t JOURNAL_ROTATE_BYTES = 1024 * 1024;

// Named in a record when no selected server can be found.
inline constexpr std::string_view UNKNOWN_SERVER = "Неизвестный сервер";

// Appends one record: {"cloudflare"?, "detail"?, "event", "gstatic"?,
// "server", "ts"} as compact JSON and a line feed, in a single write, so that
// lines of writers on different threads never mix. Never fails from the
// caller's point of view: every error is swallowed and the caller goes on.
void write_health_event(const platform::AppHandle& app, std::string_view event,
    std::optional<ProbeResult> probe = std::nullopt, std::optional<std::string_view> detail = std::nullopt);

} // namespace connection
