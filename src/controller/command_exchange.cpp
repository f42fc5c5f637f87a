/*
 * Builds the texts that tie a command to its answer: the id from command_id goes into both
 * command_line and response_file_name.
 */
#include "controller/command_exchange.h"

#include "controller/controller_files.h"

#include <fmt/format.h>

namespace controller {

std::string command_id(std::uint32_t client_pid, std::uint64_t nanoseconds_since_epoch)
{
    return fmt::format("{}-{}", client_pid, nanoseconds_since_epoch);
}

std::string command_line(std::string_view id, std::string_view word)
{
    return fmt::format("{} {}\n", id, word);
}

std::string response_file_name(std::string_view id)
{
    return fmt::format("{}{}", RESPONSE_FILE_PREFIX, id);
}

std::string command_temp_file_name(std::uint32_t client_pid)
{
    // Holds no command id, so successive commands of one client use the same temporary name.
    return fmt::format("{}{}", COMMAND_TEMP_FILE_PREFIX, client_pid);
}

} // namespace controller
