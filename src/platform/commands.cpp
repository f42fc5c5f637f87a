/*
 * Turns a page's call into a run of the matching command body. Dispatch finds the command by name
 * and checks its arguments, then runs the body on the calling thread or inside a spawned task.
 * Both routes end in the same helper, which turns a result, an error or a standard exception into
 * the reply. The table is filled once in the constructor and only read afterwards.
 */
#include "platform/commands.h"

#include "base/tasks.h"

#include <exception>

namespace platform {

namespace {

const char* type_name(ArgumentType type)
{
    switch (type) {
    case ArgumentType::String:
        return "string";
    case ArgumentType::StringArray:
        return "array of strings";
    case ArgumentType::Boolean:
        return "boolean";
    }
    return "";
}

// An empty array counts as an array of strings, while one non-string item rejects the whole array.
bool has_type(const Json& value, ArgumentType type)
{
    switch (type) {
    case ArgumentType::String:
        return value.is_string();
    case ArgumentType::StringArray:
        if (!value.is_array())
            return false;
        for (const auto& item : value) {
            if (!item.is_string())
                return false;
        }
        return true;
    case ArgumentType::Boolean:
        return value.is_boolean();
    }
    return false;
}

// Runs a body and answers exactly once. An exception escaping a body is a bug,
// but it must not leave the page waiting or take the process down.
void run_body(const Command& command, const AppHandle& app, const Invoke& invoke)
{
    try {
        auto result = command.body(app, invoke.args);
        if (result)
            invoke.responder.resolve(*result);
        else
            invoke.responder.reject(result.error().message);
    } catch (const std::exception& error) {
        invoke.responder.reject(std::string("Внутренняя ошибка: ") + error.what());
    }
}

} // namespace

// Stops at the first mismatch in declared order; keys the command does not declare are ignored.
std::optional<std::string> check_arguments(const Command& command, const Json& args)
{
    for (const auto& argument : command.arguments) {
        auto found = args.find(argument.key);
        if (found == args.end() || !has_type(*found, argument.type))
            return argument_error(command.name, argument.key, type_name(argument.type));
    }
    return std::nullopt;
}

CommandTable::CommandTable(std::vector<Command> commands)
    : m_commands(std::move(commands))
{
    for (const auto& command : m_commands) {
        // A 13-byte name such as "select_server" grows the index to 14 slots, so that slot 13
        // exists. The slots point into m_commands, which must therefore not change afterwards.
        if (command.name.size() >= m_by_length.size())
            m_by_length.resize(command.name.size() + 1);
        m_by_length[command.name.size()].push_back(&command);
    }
}

const Command* CommandTable::find(std::string_view name) const
{
    if (name.size() >= m_by_length.size())
        return nullptr;
    for (const Command* command : m_by_length[name.size()]) {
        if (command->name == name)
            return command;
    }
    return nullptr;
}

bool CommandTable::dispatch(AppHandle app, Invoke invoke) const
{
    const Command* command = find(invoke.command);
    if (!command)
        return false;

    // A rejected call still returns true, because false tells the caller that nobody has answered.
    if (auto error = check_arguments(*command, invoke.args)) {
        invoke.responder.reject(*error);
        return true;
    }

    if (command->runs == Runs::Inline) {
        run_body(*command, app, invoke);
        return true;
    }
    // The task keeps a bare pointer to the command, so the table must outlive every task it
    // starts.
    base::spawn_task([command, app = std::move(app), invoke = std::move(invoke)] { run_body(*command, app, invoke); });
    return true;
}

} // namespace platform
