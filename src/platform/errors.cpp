/*
 * Builds the Russian error texts for calls that cannot be carried out or end without an answer.
 */
#include "platform/app.h"

#include <fmt/format.h>

namespace platform {

std::string argument_error(std::string_view command, std::string_view key, std::string_view expected_type)
{
    // One text covers both a missing key and a wrong type, which check_arguments does not tell
    // apart.
    return fmt::format("Неверные аргументы команды {}: ключ «{}» отсутствует или не является значением типа {}",
        command, key, expected_type);
}

std::string unknown_command_error(std::string_view command)
{
    return fmt::format("Неизвестная команда «{}»", command);
}

std::string malformed_call_error(std::string_view command)
{
    return fmt::format("Неверный вызов команды {}: аргументы должны быть JSON-объектом", command);
}

std::string dropped_call_error()
{
    return "Команда завершилась без ответа";
}

} // namespace platform
