#pragma once

// Commands the page may call, and their dispatch: a command runs inline on the
// main thread or as a task, takes a fixed list of typed arguments, and is
// answered exactly once. The application hands its list to a CommandTable.

#include "base/result.h"
#include "platform/app.h"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class Runs { Inline, Task };

enum class ArgumentType { String, StringArray, Boolean };

struct Argument {
    std::string_view key;
    ArgumentType type;
};

// A body gets its arguments already checked against the command's list.
using CommandBody = std::function<base::Result<OrderedJson>(const AppHandle&, const Json&)>;

struct Command {
    std::string_view name;
    Runs runs;
    std::vector<Argument> arguments;
    CommandBody body;
};

// The framework's error for the first missing or mistyped argument, if any.
std::optional<std::string> check_arguments(const Command& command, const Json& args);

class CommandTable {
public:
    explicit CommandTable(std::vector<Command> commands);

    std::span<const Command> commands() const { return m_commands; }

    // Looks a name up: by byte length first, then by exact comparison.
    const Command* find(std::string_view name) const;

    // The framework's invoke handler. Answers through the responder (now for
    // inline commands, when the task ends for the others) and returns true,
    // or returns false without answering when no command has that name.
    bool dispatch(AppHandle app, Invoke invoke) const;

private:
    std::vector<Command> m_commands;
    std::vector<std::vector<const Command*>> m_by_length;
};

} // namespace platform
