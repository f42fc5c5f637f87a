#pragma once

// The update check: asks the channel's endpoints, in order, whether a newer
// version exists, and keeps the outcome in the view the page polls.

#include "base/result.h"
#include "platform/app.h"
#include "platform/update_check.h"
#include "updates/channel.h"
#include "updates/state.h"

#include <optional>
#include <stop_token>
#include <variant>

namespace updates {

// The view with "enabled" settled from the channel. Takes no permit and
// does no network access, so it answers during any operation.
UpdateView update_status(const platform::AppHandle& app);

// Asks the endpoints unless another update operation runs or a package is
// already held. Endpoint failures are reported in the view, not as the
// command's error.
[[nodiscard]] base::Result<UpdateView> check_update(const platform::AppHandle& app);

struct NoUpdate { };
struct CheckFailure {
    std::string message;
};
using CheckOutcome = std::variant<CheckFailure, NoUpdate, platform::updater::Update>;

// Asks each endpoint in turn until one answers with a usable outcome.
CheckOutcome check_channel(const platform::AppHandle& app, const UpdateChannel& channel, std::stop_token stop = {});

// Notes are cut to this many characters (not bytes).
inline constexpr std::size_t MAX_NOTES_CHARACTERS = 4000;

} // namespace updates
