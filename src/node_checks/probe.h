#pragma once

// One probe: a probe core for one server, two connectivity-check requests
// through it, and the better of the two response times.

#include "base/result.h"
#include "base/unique_fd.h"
#include "node_checks/probe_core.h"
#include "platform/app.h"
#include "platform/http.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace node_checks {

// How long a new core may take to listen: checks of the port with a short
// connection timeout, a fixed pause between them, and an overall limit.
struct ReadinessWait {
    std::chrono::milliseconds limit { 2'000 };
    std::chrono::milliseconds interval { 40 };
    std::chrono::milliseconds connect_timeout { 30 };
};

// A socket bound to 127.0.0.1 at a port the system picks, kept until the core
// is about to start so that no other probe is handed the same port meanwhile.
// It never listens: a child that another probe's thread is starting holds a
// copy of it until that child replaces its program, and a listening copy
// would take this probe's readiness check for a core that is not there.
struct ReservedPort {
    base::UniqueFd bound;
    std::uint16_t port = 0;
};

// Fails with "Нет локального порта".
[[nodiscard]] base::Result<ReservedPort> reserve_port();

// An HTTP client that goes only through the probe's proxy at `address`
// ("127.0.0.1:PORT"), as user "tovalk" with `password`; the system's proxy
// settings are ignored, redirects are not followed, 4 s to connect, 6 s per
// request. Fails with "Не удалось подготовить проверку".
[[nodiscard]] base::Result<platform::http::Client> probe_client(
    std::string_view address, std::string_view password, const platform::Settings& settings);

// The time to the response head in whole milliseconds, at least 1, when the
// answer is HTTP 204; nothing for any other status or any failure.
std::optional<std::uint64_t> request(
    const platform::http::Client& client, std::string_view url, std::stop_token stop = {});

// Waits until the core of `core` accepts connections on `port`. Fails with
// "Ядро проверки не запустилось" when its supervisor is gone or nothing
// listens in time; a stop request ends the wait with the same message.
[[nodiscard]] base::Result<void> wait_until_ready(
    const ProbeCore& core, std::uint16_t port, const ReadinessWait& wait, std::stop_token stop);

// Probes one server: the best latency over the connectivity-check endpoints,
// nothing when none answered 204, or a message. The probe core is released
// on every path before this returns, also when `stop` ends the probe early.
[[nodiscard]] base::Result<std::optional<std::uint64_t>> probe(const platform::AppHandle& app,
    const nlohmann::json& outbound, std::stop_token stop = {}, const ReadinessWait& wait = {});

} // namespace node_checks
