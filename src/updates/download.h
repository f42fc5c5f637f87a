#pragma once

// Downloading the package of the update the last check found: progress in
// the view per chunk, a size limit, a cancel that wins over data, and the
// signature checked before the package is kept.

#include "base/result.h"
#include "platform/app.h"
#include "platform/http.h"
#include "updates/state.h"

#include <cstdint>
#include <stop_token>
#include <string_view>

namespace updates {

// The largest package accepted: exactly this size still is.
inline constexpr std::uint64_t MAX_PACKAGE_BYTES = 268435456;

// GETs `url` into one growing block, updating "received" and "total" under
// the state's lock after every chunk. Stopping `cancel` ends it at the next
// chunk, before that chunk is taken.
[[nodiscard]] base::Result<PackageBytes> receive_package(const platform::http::Client& client, std::string_view url,
    std::uint64_t limit, Updates& updates, std::stop_token cancel = {});

// Downloads and verifies the known update. Failures after the download has
// started are reported in the view; the command's own error only says why it
// could not start.
[[nodiscard]] base::Result<UpdateView> download_update(const platform::AppHandle& app);

// Asks the running download, if any, to stop; returns the view as it is.
UpdateView cancel_update(Updates& updates);

inline constexpr std::string_view CANCELLED_MESSAGE = "Загрузка отменена";

} // namespace updates
