#pragma once

// The command table: every command the page may call, whether it runs inline
// on the main thread or as a task, the arguments it takes, and its body.

#include "base/result.h"
#include "platform/app.h"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app {

enum class Runs { Inline, Task };

enum class ArgumentType { String, StringArray };

struct Argument {
    std::string_view key;
    ArgumentType type;
};

// A body gets its arguments already checked against the command's list.
using CommandBody
    = std::function<base::Result<platform::OrderedJson>(const platform::AppHandle&, const platform::Json&)>;

struct Command {
    std::string_view name;
    Runs runs;
    std::vector<Argument> arguments;
    CommandBody body;
};

std::span<const Command> command_table();

// Looks a name up: by byte length first, then by exact comparison.
const Command* find_command(std::string_view name);

// The framework's error for the first missing or mistyped argument, if any.
std::optional<std::string> check_arguments(const Command& command, const platform::Json& args);

// The framework's invoke handler. Answers through the responder (now for
// inline commands, when the task ends for the others) and returns true, or
// returns false without answering when no command has that name.
bool dispatch(platform::AppHandle app, platform::Invoke invoke);

} // namespace app
