/*
 * Two tables of paths are run against the two yes-or-no path checks of the targets code,
 * `selectable_task_path` and `is_supported_codex_cli`. Each table feeds its own parameterized
 * suite, and both share one case type that pairs a path with the wanted answer. Every row becomes
 * a separate test that makes a single call, so rows share no state and their order does not
 * matter. Near misses stand beside accepted paths to pin where each rule ends.
 */
#include "targets/task_paths.h"

#include <gtest/gtest.h>

#include <string>

namespace targets {
namespace {

struct PathCase {
    std::string path;
    bool wanted;
};

// GoogleTest finds this overload through the namespace of `PathCase` and uses it when it prints a
// parameter. The bool comes out as 1 or 0, since no `boolalpha` is set.
void PrintTo(const PathCase& c, std::ostream* out)
{
    *out << '"' << c.path << "\" -> " << c.wanted;
}

class SelectableTaskPath : public testing::TestWithParam<PathCase> { };

TEST_P(SelectableTaskPath, Decides)
{
    EXPECT_EQ(selectable_task_path(GetParam().path), GetParam().wanted) << GetParam().path;
}

// The two NUL cases pass an explicit length because a `std::string` made from a plain literal
// stops at the first NUL. "/usr/bin/ssh" has 12 bytes and the NUL makes 13; without that length
// the row would test plain "/usr/bin/ssh", which this same table accepts.
INSTANTIATE_TEST_SUITE_P(Table, SelectableTaskPath,
    testing::Values(
        // The three folders, by prefix only.
        PathCase { "/opt/homebrew/bin/node", true }, PathCase { "/usr/local/bin/node", true },
        PathCase { "/Users/anna/bin/tool", true }, PathCase { "/Users/анна/инструменты/утилита", true },
        PathCase { "/usr/local/", true },
        // The prefix must match byte for byte, slash included.
        PathCase { "/users/anna/bin/tool", false }, PathCase { "/Users", false },
        PathCase { "/usr/localbin/tool", false }, PathCase { "/opt/homebrew", false },
        // The four system tools, exactly.
        PathCase { "/usr/bin/ssh", true }, PathCase { "/usr/bin/curl", true }, PathCase { "/usr/bin/python3", true },
        PathCase { "/Library/Developer/CommandLineTools/usr/bin/python3", true },
        PathCase { "/usr/bin/ssh-agent", false }, PathCase { "/usr/bin/python3.11", false },
        PathCase { "/usr/bin/ssh/", false }, PathCase { "/bin/zsh", false }, PathCase { "/usr/bin/git", false },
        PathCase { "", false },
        // Inside a bundle, anywhere.
        PathCase { "/Users/anna/Apps/Tool.app/Contents/MacOS/tool", false },
        PathCase { "/usr/local/Cellar/x.app/bin", false }, PathCase { "/usr/local/Cellar/x.application/bin", true },
        // The proxy cores, wherever they are.
        PathCase { "/Users/anna/bin/xray", false }, PathCase { "/opt/homebrew/bin/sing-box", false },
        PathCase { "/usr/local/bin/xray-helper", true }, PathCase { "/usr/local/bin/myxray", true },
        // Line breaks and NUL.
        PathCase { "/usr/local/bin/a\nb", false }, PathCase { "/usr/local/bin/a\rb", false },
        PathCase { std::string("/usr/local/bin/a\0b", 18), false },
        PathCase { std::string("/usr/bin/ssh\0", 13), false }));

class SupportedCodexCli : public testing::TestWithParam<PathCase> { };

TEST_P(SupportedCodexCli, Decides)
{
    EXPECT_EQ(is_supported_codex_cli(GetParam().path), GetParam().wanted) << GetParam().path;
}

// The Caskroom rows fix the start "/opt/homebrew/Caskroom/codex/" and the ending, "/bin/codex" or
// "/bin/codex-code-mode-host". What lies between may span several folders, as "a/b" does.
INSTANTIATE_TEST_SUITE_P(Table, SupportedCodexCli,
    testing::Values(PathCase { "/usr/local/bin/codex", true }, PathCase { "/opt/homebrew/bin/codex", true },
        PathCase { "/opt/homebrew/Caskroom/codex/0.46.0/bin/codex", true },
        PathCase { "/opt/homebrew/Caskroom/codex/0.46.0/bin/codex-code-mode-host", true },
        PathCase { "/opt/homebrew/Caskroom/codex/a/b/bin/codex", true }, PathCase { "codex", false },
        PathCase { "/usr/bin/codex", false }, PathCase { "/usr/local/bin/codex2", false },
        PathCase { "/usr/local/bin/codex/", false }, PathCase { "/Users/anna/.local/bin/codex", false },
        PathCase { "/opt/homebrew/Caskroom/codex/0.46.0/codex", false },
        PathCase { "/opt/homebrew/Caskroom/codex/0.46.0/bin/codex-helper", false },
        PathCase { "/opt/homebrew/Caskroom/codexx/0.46.0/bin/codex", false },
        PathCase { "/opt/homebrew/Caskroom/Codex/0.46.0/bin/codex", false },
        PathCase { "/opt/homebrew/Cellar/codex/0.46.0/bin/codex", false }));

} // namespace
} // namespace targets
