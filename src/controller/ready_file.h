#pragma once

// The controller's ready file: "CLIENT_PID CONTROLLER_PID", decimal,
// whitespace-separated, nothing else.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace controller {

// The whitespace-separated pieces of the file, empty pieces dropped.
std::vector<std::string_view> ready_file_tokens(std::string_view text);

// A decimal process id that fits in 32 bits, with an optional leading plus
// sign; nothing else (no minus, no spaces, no other base).
std::optional<std::uint32_t> parse_process_id(std::string_view token);

struct ReadyFile {
    std::uint32_t client_pid = 0;
    std::uint32_t controller_pid = 0;
};

// Exactly two valid process ids, else nothing.
std::optional<ReadyFile> parse_ready_file(std::string_view text);

} // namespace controller
