#pragma once

// One command handed to the controller: its id and the line that carries it.

#include <cstdint>
#include <string>
#include <string_view>

namespace controller {

// CLIENT_PID-NANOSECONDS_SINCE_EPOCH
std::string command_id(std::uint32_t client_pid, std::uint64_t nanoseconds_since_epoch);

// "ID WORD\n"
std::string command_line(std::string_view id, std::string_view word);

// "macos-controller.response." + id
std::string response_file_name(std::string_view id);

// "macos-controller.command." + client pid
std::string command_temp_file_name(std::uint32_t client_pid);

} // namespace controller
