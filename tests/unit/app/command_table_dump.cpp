// Writes the application's command table as JSON, for the page's contract
// test (ui/src/ipc.test.ts): each command's name, whether it runs inline or as
// a task, and its arguments' keys and types, in the table's order.

#include "app/commands.h"
#include "base/json.h"

#include <fstream>
#include <iostream>

namespace {

const char* type_name(platform::ArgumentType type)
{
    switch (type) {
    case platform::ArgumentType::String:
        return "string";
    case platform::ArgumentType::StringArray:
        return "string[]";
    case platform::ArgumentType::Boolean:
        return "boolean";
    }
    return "";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: command_table_dump OUT.json\n";
        return 2;
    }
    auto table = platform::OrderedJson::array();
    for (const auto& command : app::command_table().commands()) {
        auto arguments = platform::OrderedJson::array();
        for (const auto& argument : command.arguments)
            arguments.push_back({ { "key", argument.key }, { "type", type_name(argument.type) } });
        table.push_back({ { "name", command.name },
            { "runs", command.runs == platform::Runs::Inline ? "inline" : "task" }, { "arguments", arguments } });
    }
    auto text = base::dump_json(table, 2);
    std::ofstream out(argv[1], std::ios::trunc);
    out << text.value() << '\n';
    if (!out) {
        std::cerr << "command_table_dump: cannot write " << argv[1] << '\n';
        return 1;
    }
    return 0;
}
