#pragma once

// Sending one command to the privileged controller, starting the controller
// behind the administrator prompt first when none serves this client.

#include "base/result.h"
#include "platform/app.h"

#include <chrono>
#include <string_view>

namespace controller {

// How long to wait for the other side, as a number of checks at a fixed
// interval. The defaults give the limits the messages name: 30 s for the
// prompt, 2 s for a previous command to be taken, 15 s for the answer.
struct PollingRounds {
    int prompt_rounds = 600;
    std::chrono::milliseconds prompt_interval { 50 };
    int busy_checks = 100;
    std::chrono::milliseconds busy_interval { 20 };
    int answer_rounds = 300;
    std::chrono::milliseconds answer_interval { 50 };
};

// Hands `command` ("start" or "stop") to the controller and returns its
// answer. Blocks the calling thread throughout; callers hold the operation
// guard, so at most one command of this client is in flight.
[[nodiscard]] base::Result<void> run_privileged(
    platform::AppHandle app, std::string_view command, const PollingRounds& rounds = {});

} // namespace controller
