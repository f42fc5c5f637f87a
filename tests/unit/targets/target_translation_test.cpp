// The translation of the user's selection into path patterns, against a small machine built under a
// temporary system root: applications, programs, links (relative and absolute), and every refusal.

#include "support/result_matchers.h"
#include "support/temp_dir.h"
#include "targets/target_translation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace targets {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

const fs::path OWN = "/Applications/Tovalk VPN.app/Contents/MacOS/tovalk-vpn";
const std::string OWN_PATTERN = R"(^/Applications/Tovalk VPN\.app/Contents/MacOS/tovalk-vpn$)";

class TargetTranslation : public testing::Test {
protected:
    void SetUp() override
    {
        // The folders come first because neither an output stream nor create_symlink makes missing
        // parents. The names have no leading slash: joining an absolute path to m_root.path()
        // would discard the root and write to the real machine.
        for (const char* folder : { "Applications/Safari.app", "Applications/Utilities/Terminal.app",
                 "System/Applications/Calculator.app", "Applications/Моя программа (2).app",
                 "Applications/System Settings.app", "opt/homebrew/Cellar/tool/1.0/bin", "usr/local/bin",
                 "Users/me/bin/folder", "Users/me/Applications/Mine.app" })
            fs::create_directories(m_root.path() / folder);
        file("opt/homebrew/Cellar/tool/1.0/bin/tool");
        file("usr/local/bin/plain");
        // A regular file with the name of a bundle, to show that an application has to be a
        // folder.
        file("Applications/NotAFolder.app");
        // A relative link, and an absolute one that must be read as starting at the system root.
        fs::create_symlink("../../../opt/homebrew/Cellar/tool/1.0/bin/tool", m_root.path() / "usr/local/bin/tool");
        fs::create_symlink("/opt/homebrew/Cellar/tool/1.0/bin/tool", m_root.path() / "Users/me/bin/tool");
        // Followed from the real root, this link would lead to the host's own Safari or to
        // nothing, and the result would depend on the machine.
        fs::create_symlink("/Applications/Safari.app", m_root.path() / "Applications/Linked.app");
        // Points at itself, so resolving it can never reach a file. Creating the link works
        // because its target is not checked.
        fs::create_symlink("loop", m_root.path() / "Users/me/bin/loop");
    }

    void file(const char* relative) { std::ofstream(m_root.path() / relative) << "#!/bin/sh\n"; }

    base::Result<TargetPatterns> translate(RoutingMode mode, Strings targets, std::optional<fs::path> own = OWN)
    {
        return translate_targets(mode, std::move(targets), m_root.path(), own);
    }

    // Built before SetUp runs, which joins its paths to it.
    tests::TempDir m_root;
};

TEST_F(TargetTranslation, TurnsEachKindOfTargetIntoItsPatterns)
{
    const struct {
        const char* name;
        Strings targets;
        Strings application_paths;
        Strings process_patterns; // bypass mode: without the own executable
    } cases[] = {
        { "application, twice", { "/Applications/Safari.app", "/Applications/Safari.app" },
            { "/Applications/Safari.app" }, {} },
        { "applications in a subfolder and in the system folder",
            { "/System/Applications/Calculator.app", "/Applications/Utilities/Terminal.app" },
            { "/Applications/Utilities/Terminal.app", "/System/Applications/Calculator.app" }, {} },
        { "an application whose folder is a link", { "/Applications/Linked.app" }, { "/Applications/Linked.app" }, {} },
        { "Cyrillic and brackets", { "/Applications/Моя программа (2).app" }, { "/Applications/Моя программа (2).app" },
            {} },
        { "codex", { "process-path://codex" }, {},
            { "^/opt/homebrew/Caskroom/codex/[^/]+/bin/codex$",
                "^/opt/homebrew/Caskroom/codex/[^/]+/bin/codex-code-mode-host$", "^/opt/homebrew/bin/codex$",
                "^/usr/local/bin/codex$" } },
        { "a program that is its own canonical path", { "process-file:///usr/local/bin/plain" }, {},
            { "^/usr/local/bin/plain$" } },
        { "a program behind a relative link", { "process-file:///usr/local/bin/tool" }, {},
            { "^/opt/homebrew/Cellar/tool/1\\.0/bin/tool$", "^/usr/local/bin/tool$" } },
        { "a program behind an absolute link", { "process-file:///Users/me/bin/tool" }, {},
            { "^/Users/me/bin/tool$", "^/opt/homebrew/Cellar/tool/1\\.0/bin/tool$" } },
        { "a link and its target together",
            { "process-file:///usr/local/bin/tool", "process-file:///Users/me/bin/tool" }, {},
            { "^/Users/me/bin/tool$", "^/opt/homebrew/Cellar/tool/1\\.0/bin/tool$", "^/usr/local/bin/tool$" } },
        { "a program reached through dot segments", { "process-file:///usr/local/bin/../bin/./plain" }, {},
            { "^/usr/local/bin/\\.\\./bin/\\./plain$", "^/usr/local/bin/plain$" } },
    };
    for (const auto& c : cases) {
        const auto patterns = translate(RoutingMode::Bypass, c.targets);
        ASSERT_THAT(patterns, HasValue()) << c.name;
        EXPECT_EQ(patterns->application_paths, c.application_paths) << c.name;
        EXPECT_EQ(patterns->process_patterns, c.process_patterns) << c.name;
        EXPECT_EQ(patterns->own_executable_pattern, OWN_PATTERN) << c.name;
    }
}

TEST_F(TargetTranslation, SelectedModeAlsoTunnelsTheClientItself)
{
    const auto patterns = translate(RoutingMode::Selected, { "process-file:///usr/local/bin/plain" });
    ASSERT_THAT(patterns, HasValue());
    EXPECT_EQ(patterns->process_patterns, (Strings { "^/usr/local/bin/plain$", OWN_PATTERN }));
    EXPECT_EQ(patterns->own_executable_pattern, OWN_PATTERN);
}

TEST_F(TargetTranslation, CountsDistinctTargetsOnlyOutsideTheSystemMode)
{
    // 99 copies of one target and one other: two distinct targets.
    Strings repeated(99, "process-path://codex");
    repeated.push_back("/Applications/Safari.app");
    EXPECT_THAT(translate(RoutingMode::Selected, repeated), HasValue());

    Strings distinct;
    for (int i = 0; i < 65; ++i)
        distinct.push_back("/Applications/App " + std::to_string(i) + ".app");
    for (int i = 0; i < 65; ++i)
        fs::create_directories(m_root.path() / distinct[static_cast<std::size_t>(i)].substr(1));
    const Strings first_64(distinct.begin(), distinct.begin() + 64);
    const auto at_limit = translate(RoutingMode::Bypass, first_64);
    ASSERT_THAT(at_limit, HasValue());
    EXPECT_EQ(at_limit->application_paths.size(), 64u);

    const std::string count = "Выберите от 1 до 64 приложений или процессов";
    EXPECT_THAT(translate(RoutingMode::Bypass, distinct), HasError(count));
    EXPECT_THAT(translate(RoutingMode::Selected, {}), HasError(count));
    EXPECT_THAT(translate(RoutingMode::Bypass, {}), HasError(count));

    // The system mode ignores the selection, even one that would be refused elsewhere.
    for (const Strings& targets : { Strings {}, distinct, Strings { "/etc/passwd", "process-file:///nowhere" } }) {
        const auto patterns = translate(RoutingMode::System, targets);
        ASSERT_THAT(patterns, HasValue()) << targets.size();
        EXPECT_TRUE(patterns->application_paths.empty());
        EXPECT_TRUE(patterns->process_patterns.empty());
        EXPECT_EQ(patterns->own_executable_pattern, OWN_PATTERN);
    }
}

// Three kinds of refusal are kept apart: a target of the wrong form, an application of the right
// form that is not a folder on disk, and a program that cannot be used for whatever reason.
TEST_F(TargetTranslation, RefusesTargetsWithTheirMessages)
{
    const std::string gone = "Выбранный процесс больше не найден";
    auto invalid = [](const std::string& target) { return "Недопустимый путь приложения: " + target; };
    auto missing = [](const std::string& target) { return "Приложение больше не найдено: " + target; };
    const struct {
        std::string target;
        std::string message;
    } cases[] = {
        { "process-path://other", invalid("process-path://other") },
        { "process-path://", invalid("process-path://") },
        { std::string("/Applications/Saf\0ari.app", 25), invalid(std::string("/Applications/Saf\0ari.app", 25)) },
        { "/Applications/Saf\nari.app", invalid("/Applications/Saf\nari.app") },
        { "/Applications/Saf\rari.app", invalid("/Applications/Saf\rari.app") },
        { "/A.app", invalid("/A.app") },
        { "/Applications/Safari.app/", invalid("/Applications/Safari.app/") },
        { "/Applications/Safari", invalid("/Applications/Safari") },
        { "/Users/me/Applications/Mine.app", invalid("/Users/me/Applications/Mine.app") },
        { "Applications/Safari.app", invalid("Applications/Safari.app") },
        { "/System/Applications/System Settings.app", invalid("/System/Applications/System Settings.app") },
        { "/Applications/System Settings.app", invalid("/Applications/System Settings.app") },
        { "/Applications/Missing.app", missing("/Applications/Missing.app") },
        { "/Applications/NotAFolder.app", missing("/Applications/NotAFolder.app") },
        { "process-file:///usr/local/bin/missing", gone },
        { "process-file:///Users/me/bin/folder", gone },
        { "process-file:///Users/me/bin/loop", gone },
        { "process-file:///Applications/Safari.app/Contents/MacOS/Safari", gone },
        { "process-file:///bin/sh", gone },
        { "process-file://usr/local/bin/plain", gone },
        { "process-file:///opt/homebrew/bin/xray", gone },
    };
    for (const auto& c : cases)
        EXPECT_THAT(translate(RoutingMode::Selected, { c.target }), HasError(c.message)) << c.target;
}

// Targets are checked in sorted order, so the message does not depend on the order of selection.
TEST_F(TargetTranslation, TheFirstBadTargetInByteOrderDecides)
{
    // Bad sorts before Missing although it was given second.
    EXPECT_THAT(translate(RoutingMode::Selected, { "/Applications/Missing.app", "/Applications/Bad" }),
        HasError("Недопустимый путь приложения: /Applications/Bad"));
    // A path starting with a slash sorts before the word process-file, so the application is
    // reported first.
    EXPECT_THAT(translate(RoutingMode::Selected, { "process-file:///nowhere", "/Applications/Missing.app" }),
        HasError("Приложение больше не найдено: /Applications/Missing.app"));
}

TEST_F(TargetTranslation, NeedsTheClientsOwnPathInUtf8)
{
    // The system mode ignores the selection but still returns the own pattern, so it fails without
    // a usable own path just as the selected mode does.
    for (const RoutingMode mode : { RoutingMode::System, RoutingMode::Selected }) {
        EXPECT_THAT(translate(mode, { "/Applications/Safari.app" }, std::nullopt),
            HasError("Не удалось определить Tovalk VPN"));
        // The byte FF never occurs in UTF-8, and a POSIX path carries it unchanged, so the
        // translation has to detect it.
        EXPECT_THAT(translate(mode, { "/Applications/Safari.app" }, fs::path("/opt/t\xff/tovalk-vpn")),
            HasError("Путь Tovalk VPN содержит неподдерживаемые символы"));
    }
    // A target error comes before the own path is looked at.
    EXPECT_THAT(translate(RoutingMode::Selected, { "/Applications/Missing.app" }, std::nullopt),
        HasError("Приложение больше не найдено: /Applications/Missing.app"));
}

TEST(RoutingMode, OnlyTheThreeWordsAreModes)
{
    // Goes from mode to word and back, so the two functions cannot drift apart unnoticed.
    for (const RoutingMode mode : { RoutingMode::System, RoutingMode::Selected, RoutingMode::Bypass })
        EXPECT_THAT(parse_routing_mode(routing_mode_name(mode)), HasValueThat(mode));
    // The match is exact: upper case, a trailing space and the empty word are not forgiven.
    for (const char* word : { "Selected", "", "system ", "split", "SYSTEM" })
        EXPECT_THAT(parse_routing_mode(word), HasError("Неизвестный режим подключения")) << word;
}

TEST(RegexEscape, EscapesTheFourteenCharactersAndNothingElse)
{
    // Text outside the fourteen passes through byte for byte, including Cyrillic, slashes and
    // hyphens. A backslash is among the escaped ones, so it comes out doubled.
    const struct {
        std::string text;
        std::string wanted;
    } cases[] = {
        { "$()*+.?[\\]^{|}", "\\$\\(\\)\\*\\+\\.\\?\\[\\\\\\]\\^\\{\\|\\}" },
        { "/Applications/My App (2).app", "/Applications/My App \\(2\\)\\.app" },
        { "/Applications/Редактор-Про.app", "/Applications/Редактор-Про\\.app" },
        { "-/ _,:;#&%@!'\"<>=~`", "-/ _,:;#&%@!'\"<>=~`" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(regex_escape(c.text), c.wanted) << c.text;
}

} // namespace
} // namespace targets
