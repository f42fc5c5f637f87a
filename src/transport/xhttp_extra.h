#pragma once

// The "extra" object of XHTTP links: the few tuning knobs the bridge and the cores are known to
// handle. Anything else is refused rather than passed on, because an unknown key could change how
// the transport talks to the server in ways nobody here has checked.

#include "base/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>

namespace transport {

inline constexpr std::size_t MAX_XHTTP_EXTRA_BYTES = 4096;

// "scMaxEachPostBytes" must be bigger than this: the Xray core cannot run a smaller one.
inline constexpr std::uint64_t XRAY_UPLOAD_BUFFER_BYTES = 8192;

// Empty text gives an empty object. Otherwise the text must be a JSON object of at most 4096
// bytes whose keys all come from the accepted set with values inside their rules; the object is
// returned unchanged. Any problem gives "Неподдерживаемые расширенные параметры XHTTP".
[[nodiscard]] base::Result<nlohmann::json> parse_xhttp_extra(std::string_view text);

} // namespace transport
