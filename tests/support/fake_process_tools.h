#pragma once

// A folder of fake "id", "ps" and "lsof" programs (links to
// tests/fixtures/process_tools/fake_tool.py) steered by files beside them:
// what each prints, how it ends, and a record of the arguments it got.

#include "platform/settings.h"
#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace tests {

class FakeProcessTools {
public:
    FakeProcessTools()
    {
        for (auto tool : { "id", "ps", "lsof" })
            std::filesystem::create_symlink(fixture() / tool, path(tool));
        print("id", "501\n");
    }

    static std::filesystem::path fixture() { return std::filesystem::path(TOVALK_FIXTURES_DIR) / "process_tools"; }
    static std::string recorded(std::string_view name)
    {
        std::ifstream file(fixture() / "recorded" / name, std::ios::binary);
        return { std::istreambuf_iterator<char>(file), {} };
    }

    const std::filesystem::path& folder() const { return m_folder.path(); }
    std::filesystem::path path(std::string_view tool) const { return folder() / tool; }

    // The application's tool settings with id, ps and lsof pointing here.
    platform::Tools tools() const
    {
        platform::Tools tools;
        tools.id = path("id");
        tools.ps = path("ps");
        tools.lsof = path("lsof");
        return tools;
    }

    // `program` is "id", "ps", "lsof" or "lsof-PID" (that process's lsof only).
    void print(std::string_view program, std::string_view bytes) const { write(program, ".out", bytes); }
    void exit_with(std::string_view program, int status) const { write(program, ".exit", std::to_string(status)); }
    void end_by_signal(std::string_view program, int signal) const
    {
        write(program, ".signal", std::to_string(signal));
    }
    // The program waits this long before it answers.
    void answer_after(std::string_view program, double seconds) const
    {
        write(program, ".sleep", std::to_string(seconds));
    }
    // The program is not there at all: starting it fails.
    void remove(std::string_view tool) const { std::filesystem::remove(path(tool)); }

    struct Call {
        std::string tool;
        std::vector<std::string> args;
        friend bool operator==(const Call&, const Call&) = default;
        friend void PrintTo(const Call& call, std::ostream* out)
        {
            *out << call.tool;
            for (const auto& arg : call.args)
                *out << " [" << arg << "]";
        }
    };

    // Every start of a fake, in order.
    std::vector<Call> calls() const
    {
        std::vector<Call> calls;
        std::ifstream log(folder() / "calls.jsonl");
        for (std::string line; std::getline(log, line);) {
            auto call = nlohmann::json::parse(line);
            calls.push_back({ call.at("tool"), call.at("args") });
        }
        return calls;
    }

private:
    void write(std::string_view program, std::string_view suffix, std::string_view bytes) const
    {
        std::ofstream(folder() / (std::string(program) + std::string(suffix)), std::ios::binary) << bytes;
    }

    TempDir m_folder;
};

} // namespace tests
