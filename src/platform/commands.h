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
#include <tuple>
#include <utility>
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

// One argument of a command, declared once: its key, and by its type the C++
// value its body receives. The dispatcher checks the JSON type before the
// body runs, so the body never sees a missing or mistyped value.
template <class T> struct Arg {
    std::string_view key;
};
using TextArg = Arg<std::string>;
using TextListArg = Arg<std::vector<std::string>>;
using FlagArg = Arg<bool>;

template <class T> constexpr ArgumentType argument_type();
template <> constexpr ArgumentType argument_type<std::string>()
{
    return ArgumentType::String;
}
template <> constexpr ArgumentType argument_type<std::vector<std::string>>()
{
    return ArgumentType::StringArray;
}
template <> constexpr ArgumentType argument_type<bool>()
{
    return ArgumentType::Boolean;
}

// The arguments of a command, in the order its body takes them.
template <class... T> struct Arguments {
    std::tuple<Arg<T>...> keys;
};

template <class... T> Arguments<T...> takes(Arg<T>... keys)
{
    return { { keys... } };
}

// A table entry whose body takes the application and then each argument as
// a typed value: `command("select_server", Runs::Task, takes(TextArg { "serverId" }),
// [](const AppHandle& app, std::string id) { ... })`.
template <class Body, class... T>
Command command(std::string_view name, Runs runs, Arguments<T...> arguments, Body body)
{
    std::vector<Argument> listed;
    std::apply([&](const auto&... arg) { (listed.push_back({ arg.key, argument_type<T>() }), ...); }, arguments.keys);
    return { name, runs, std::move(listed),
        [keys = arguments.keys, body = std::move(body)](
            const AppHandle& app, const Json& args) -> base::Result<OrderedJson> {
            return std::apply(
                [&](const auto&... arg) { return body(app, args.at(arg.key).template get<T>()...); }, keys);
        } };
}

template <class Body> Command command(std::string_view name, Runs runs, Body body)
{
    return command(name, runs, Arguments<> {}, std::move(body));
}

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
