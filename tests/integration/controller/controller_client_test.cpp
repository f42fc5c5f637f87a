#include "base/process.h"
#include "controller/health_state.h"
#include "controller/process_exists.h"
#include "controller/project_paths.h"
#include "controller/run_privileged.h"
#include "controller/session.h"
#include "controller/status_query.h"
#include "controller_world.h"
#include "support/result_matchers.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace controller {
namespace {

using testing::AnyOf;
using testing::ElementsAre;
using testing::MatchesRegex;
using tests::ControllerWorld;

// Waits are shortened where a test waits for a limit to pass; the prompt
// keeps its real limit, which the stand-ins need to start up.
constexpr PollingRounds QUICK {
    .busy_checks = 5,
    .busy_interval = std::chrono::milliseconds(10),
    .answer_rounds = 10,
    .answer_interval = std::chrono::milliseconds(20),
};

// The client runs inside the test process, so this is also the client id expected in the ready
// file, in the controller's arguments and at the start of a command id.
std::string own_pid()
{
    return std::to_string(::getpid());
}

// The id of a process that has just ended.
std::string dead_pid()
{
    auto child = base::Child::spawn({ .executable = "/bin/true",
        .args = {},
        .working_directory = std::nullopt,
        .stdin_mode = base::StdinMode::Null,
        .stdout_mode = base::OutputMode::Discard,
        .stderr_mode = base::OutputMode::Discard });
    // EXPECT, not ASSERT: the fatal form returns without a value and compiles only in functions
    // returning void.
    EXPECT_TRUE(child.has_value());
    pid_t pid = child->pid();
    // The wait is what makes the id dead. An ended child that nobody has waited for remains as a
    // zombie and keeps its pid.
    EXPECT_TRUE(child->wait().has_value());
    return std::to_string(pid);
}

// A process that stays alive for the test and is killed after it.
class Sleeper {
public:
    // The 60 seconds must outlast the test that uses the process, and they limit its life should
    // the destructor not run.
    Sleeper()
        : m_child(*base::Child::spawn({ .executable = "/bin/sleep",
              .args = { "60" },
              .working_directory = std::nullopt,
              .stdin_mode = base::StdinMode::Null,
              .stdout_mode = base::OutputMode::Discard,
              .stderr_mode = base::OutputMode::Discard }))
    {
    }
    // The kill has to come first, or the wait would last until the sleep ends by itself. The wait
    // then reaps the child, so no zombie keeps the pid.
    ~Sleeper()
    {
        (void)m_child.kill();
        (void)m_child.wait();
    }
    std::string pid() const { return std::to_string(m_child.pid()); }

private:
    base::Child m_child;
};

class ControllerClient : public ControllerWorld { };

TEST_F(ControllerClient, FirstCommandStartsTheControllerWithEveryPathIntact)
{
    ASSERT_THAT(run_privileged(app(), "start"), HasValue());

    // The paths went through shell quoting, the AppleScript literal, the
    // prompt's unescaping and /bin/sh, and arrived byte for byte.
    auto serves = log_of("serve");
    // A fatal check, because the lines below index the first record.
    ASSERT_EQ(serves.size(), 1u);
    EXPECT_THAT(serves[0]["serve"].get<std::vector<std::string>>(),
        ElementsAre(script_path().string(), "serve", working_dir().string(), own_pid()));
    // The prompt was handed PATH and nothing else; the shell and the Python
    // stand-ins on the way add their own few.
    const auto environment = serves[0]["environment"].get<std::map<std::string, std::string>>();
    EXPECT_EQ(environment.at("PATH"), "/usr/bin:/bin:/usr/sbin:/sbin");
    for (const auto& [name, value] : environment)
        EXPECT_THAT(name, AnyOf("PATH", "PWD", "SHLVL", "_", "LC_CTYPE")) << name << "=" << value;

    auto commands = log_of("command");
    ASSERT_EQ(commands.size(), 1u);
    // A command is one line: the client's pid, a dash, a number, a space and the verb. Process
    // 4242 would send "4242-17 start", for example.
    EXPECT_THAT(commands[0]["command"].get<std::string>(), MatchesRegex(own_pid() + "-[0-9]+ start\n"));

    EXPECT_EQ(read_file(ready_file()), own_pid() + " " + std::to_string(serves[0]["pid"].get<int>()) + "\n");
    EXPECT_TRUE(session_is_ready(app().settings().tools, working_dir()));
    // Nothing of the exchange is left behind.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(working_dir()))
        if (entry.path().filename().string().starts_with("macos-controller."))
            left.push_back(entry.path().filename().string());
    EXPECT_THAT(left, ElementsAre("macos-controller.ready"));
    // The mask keeps the nine read, write and execute bits, so the folder must be 0700 with
    // nothing for group and others.
    EXPECT_EQ(std::filesystem::status(working_dir()).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_all);

    // The controller now serves this client: the next command goes straight to it.
    ASSERT_THAT(run_privileged(app(), "stop"), HasValue());
    // Both counts run over the whole test: two commands in the log but still one "serve" show that
    // no second controller was started.
    EXPECT_EQ(log_of("serve").size(), 1u);
    EXPECT_EQ(log_of("command").size(), 2u);
}

TEST_F(ControllerClient, ReadyControllerIsUsedWithoutAPrompt)
{
    // A prompt that would refuse proves that none is shown.
    use_prompt("osascript-cancel");
    // The controller is started by hand here, before the client had any reason to create the
    // folder.
    std::filesystem::create_directories(working_dir());
    // The same arguments the prompt would pass. With our own pid as the client, the ready file
    // names this process and the client accepts the controller as its own.
    auto controller = base::Child::spawn({ .executable = script_path().string(),
        .args = { "serve", working_dir().string(), own_pid() },
        .working_directory = std::nullopt,
        .stdin_mode = base::StdinMode::Null,
        .stdout_mode = base::OutputMode::Discard,
        .stderr_mode = base::OutputMode::Discard });
    ASSERT_TRUE(controller.has_value());
    // Waits at most 500 times 10 ms, about 5 seconds. If the file never appears, the loop just
    // ends and the command below fails on the refusing prompt.
    for (int i = 0; i < 500 && !std::filesystem::exists(ready_file()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    EXPECT_THAT(run_privileged(app(), "start"), HasValue());
    EXPECT_EQ(log_of("command").size(), 1u);
    (void)controller->terminate();
    (void)controller->wait();
}

TEST_F(ControllerClient, LeftoverReadyFiles)
{
    Sleeper other_client;
    struct Case {
        const char* name;
        std::string ready;
        std::optional<std::string> error; // nullopt: the prompt starts a controller and the command succeeds
    };
    // The first number decides. If it names a living process other than this one, the folder
    // belongs to that client and the command is refused, even with an extra number on the line. In
    // the other cases the file is treated as a leftover, and a living process in second place, as
    // in "the first gone", does not change that.
    const std::vector<Case> cases = {
        { "another client that still runs", other_client.pid() + " " + dead_pid() + "\n",
            "Уже работает другой сеанс контроллера VPN" },
        { "three numbers, the first alive", other_client.pid() + " " + own_pid() + " 1\n",
            "Уже работает другой сеанс контроллера VPN" },
        { "three numbers, the first gone", dead_pid() + " " + other_client.pid() + " 1\n", std::nullopt },
        { "both processes gone", dead_pid() + " " + dead_pid() + "\n", std::nullopt },
        { "this client, its controller gone", own_pid() + " " + dead_pid() + "\n", std::nullopt },
        { "this client, no controller id", own_pid() + "\n", std::nullopt },
        { "garbage", "ready\n", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Ends the controller of the previous case. It has to run before the folder is removed,
        // because TearDown finds the pids to end in the log kept there.
        TearDown();
        std::filesystem::remove_all(working_dir());
        write_file(ready_file(), c.ready);
        // A stale command would otherwise be taken by the new controller.
        write_file(command_file(), "1-1 stop\n");

        auto result = run_privileged(app(), "start");
        if (c.error) {
            EXPECT_THAT(result, HasError(*c.error));
            // Another client's files are left alone.
            EXPECT_EQ(read_file(ready_file()), c.ready);
            EXPECT_EQ(read_file(command_file()), "1-1 stop\n");
            EXPECT_TRUE(log_of("serve").empty());
        } else {
            EXPECT_THAT(result, HasValue());
            EXPECT_EQ(log_of("serve").size(), 1u);
            auto commands = log_of("command");
            ASSERT_EQ(commands.size(), 1u);
            // With one command logged and "start" as its verb, the stale "1-1 stop" cannot have
            // reached the new controller.
            EXPECT_THAT(commands[0]["command"].get<std::string>(), testing::EndsWith(" start\n"));
        }
    }
}

TEST_F(ControllerClient, CancelledPrompt)
{
    use_prompt("osascript-cancel");
    EXPECT_THAT(run_privileged(app(), "start"), HasError("Запрос прав администратора отменён или не выполнен"));
    // No command may stay behind after a refusal, or a controller started later could find it and
    // carry it out.
    EXPECT_FALSE(std::filesystem::exists(command_file()));
    EXPECT_TRUE(log_of("serve").empty());
}

TEST_F(ControllerClient, SlowPromptIsWaitedForUpToTheLimit)
{
    use_prompt("osascript-slow");
    PollingRounds short_prompt;
    // Ten rounds of 20 ms give the prompt about 200 ms. The message checked below still speaks of
    // 30 seconds, so its text is fixed and not worked out from these values.
    short_prompt.prompt_rounds = 10;
    short_prompt.prompt_interval = std::chrono::milliseconds(20);
    EXPECT_THAT(run_privileged(app(), "start", short_prompt), HasError("Контроллер VPN не запустился за 30 секунд"));
    EXPECT_FALSE(std::filesystem::exists(command_file()));

    // With the real limit the same prompt is answered in time.
    std::filesystem::remove_all(working_dir());
    EXPECT_THAT(run_privileged(app(), "start"), HasValue());
    // The log went away with the folder, so this counts the second attempt alone.
    EXPECT_EQ(log_of("command").size(), 1u);
}

TEST_F(ControllerClient, Answers)
{
    struct Case {
        const char* response;
        std::optional<std::string> error;
    };
    // The first line decides, and its case matters: "ok" is success whatever follows, "error" is a
    // failure, and "OK" or an empty answer is malformed. After "error" the remaining lines become
    // the message, without the final newline and with CRLF turned into LF; if there are none, a
    // general text is used. A byte that is not valid UTF-8 arrives as U+FFFD, the bytes EF BF BD.
    const std::vector<Case> cases = {
        { "ok\n", std::nullopt },
        { "ok\nсессия поднята\nutun20\n", std::nullopt },
        { "OK\n", "Некорректный ответ системного контроллера" },
        { "", "Некорректный ответ системного контроллера" },
        { "error\n", "Системный контроллер не выполнил команду" },
        { "error\nСервер недоступен\nПроверьте сеть\n", "Сервер недоступен\nПроверьте сеть" },
        { "error\r\nСервер недоступен\r\nПроверьте сеть\r\n", "Сервер недоступен\nПроверьте сеть" },
        { "error\nбайт \xff внутри\n", "байт \xEF\xBF\xBD внутри" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.response)));
        // The answer travels as hex because JSON text must be valid UTF-8 and one case holds a
        // lone 0xFF byte. "ok" and a newline become "6f6b0a". The loop variable is unsigned so
        // that 0xFF is printed as "ff" and not as a negative number.
        std::string hex;
        for (unsigned char byte : std::string(c.response))
            hex += fmt::format("{:02x}", byte);
        // Braced pairs that begin with a string become JSON objects, so the file reads
        // {"responses":{"stop":{"hex":"6f6b0a"}}}. It is rewritten for each case while the same
        // controller goes on serving.
        scenario({ { "responses", { { "stop", { { "hex", hex } } } } } });
        auto result = run_privileged(app(), "stop");
        if (c.error)
            EXPECT_THAT(result, HasError(*c.error));
        else
            EXPECT_THAT(result, HasValue());
        // The client removes the answer once read.
        for (const auto& entry : std::filesystem::directory_iterator(working_dir()))
            EXPECT_FALSE(entry.path().filename().string().starts_with("macos-controller.response."));
    }
    // One prompt served every command.
    EXPECT_EQ(log_of("serve").size(), 1u);
}

TEST_F(ControllerClient, ControllerDyingWhileACommandWaits)
{
    scenario({ { "responses", { { "start", "@die" } } } });
    EXPECT_THAT(run_privileged(app(), "start"), HasError("Системный контроллер VPN неожиданно остановился"));
    // Its ready file still names this client; the next command starts a new controller.
    EXPECT_THAT(read_file(ready_file()), testing::StartsWith(own_pid() + " "));
    // Clears the scenario first; otherwise the new controller would die on "start" as well.
    scenario(nlohmann::json::object());
    EXPECT_THAT(run_privileged(app(), "start"), HasValue());
    EXPECT_EQ(log_of("serve").size(), 2u);
}

TEST_F(ControllerClient, NoAnswer)
{
    scenario({ { "responses", { { "start", "@none" } } } });
    // QUICK allows 10 rounds of 20 ms for the answer, about 200 ms, while the message keeps its
    // fixed 15 seconds.
    EXPECT_THAT(run_privileged(app(), "start", QUICK), HasError("Системный контроллер не ответил за 15 секунд"));
    // The command was taken, which sets this case apart from a controller that leaves the command
    // file lying.
    EXPECT_EQ(log_of("command").size(), 1u);
}

TEST_F(ControllerClient, PreviousCommandNotTaken)
{
    // A live process named as controller that never takes commands.
    Sleeper controller;
    // Our own pid comes first and the second process is alive, so the client takes the sleeper for
    // its ready controller and shows no prompt.
    write_file(ready_file(), own_pid() + " " + controller.pid() + "\n");
    write_file(command_file(), "1-1 stop\n");
    // The client gives the old command 5 checks of 10 ms to disappear, then refuses. It must not
    // overwrite the file, since the controller may still take that command.
    EXPECT_THAT(run_privileged(app(), "start", QUICK), HasError("Системный контроллер занят предыдущей командой"));
    EXPECT_EQ(read_file(command_file()), "1-1 stop\n");
    // The controller that does not answer leaves the command in place, whole.
    std::filesystem::remove(command_file());
    EXPECT_THAT(run_privileged(app(), "start", QUICK), HasError("Системный контроллер не ответил за 15 секунд"));
    EXPECT_THAT(read_file(command_file()), MatchesRegex(own_pid() + "-[0-9]+ start\n"));
    // Nor may a second command file, with the client's pid added to its name, stay beside the real
    // one.
    EXPECT_FALSE(std::filesystem::exists(working_dir() / ("macos-controller.command." + own_pid())));
}

class ControllerStatus : public ControllerWorld {
protected:
    void SetUp() override
    {
        ControllerWorld::SetUp();
        reset_health_state();
    }
    void TearDown() override
    {
        reset_health_state();
        ControllerWorld::TearDown();
    }
};

TEST_F(ControllerStatus, ExitStatusTable)
{
    struct Case {
        nlohmann::json status;
        base::Result<VpnStatus> want;
    };
    // Exit code 0 means connected and 3 not connected; the other codes here are errors carrying
    // the script's stderr. Whitespace around that text is trimmed but inner line breaks stay, and
    // silence gives an empty message. In the last case the signal counts more than the exit code
    // of 0 beside it.
    const std::vector<Case> cases = {
        { { { "exit", 0 } }, VpnStatus { true, "Подключено" } },
        { { { "exit", 3 } }, VpnStatus { false, "Не подключено" } },
        { { { "exit", 1 }, { "stderr", "  Не удалось прочитать состояние\n" } },
            base::fail(base::ErrorKind::system, "Не удалось прочитать состояние") },
        { { { "exit", 1 } }, base::fail(base::ErrorKind::system, "") },
        { { { "exit", 2 }, { "stderr", "первая\nвторая\n" } }, base::fail(base::ErrorKind::system, "первая\nвторая") },
        { { { "exit", 0 }, { "signal", 9 }, { "stderr", "убит\n" } }, base::fail(base::ErrorKind::system, "убит") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status.dump());
        scenario({ { "status", c.status } });
        EXPECT_EQ(status(app()), c.want);
    }
    auto calls = log_of("status");
    ASSERT_FALSE(calls.empty());
    // Unlike "serve", a status query passes no client pid.
    EXPECT_THAT(calls[0]["status"].get<std::vector<std::string>>(),
        ElementsAre(script_path().string(), "status", working_dir().string()));
}

TEST_F(ControllerStatus, FollowsTheSessionAndCarriesTheHealthRemark)
{
    // The extra parentheses are needed: the preprocessor would otherwise split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(status(app()), (VpnStatus { false, "Не подключено" }));
    ASSERT_THAT(run_privileged(app(), "start"), HasValue());
    EXPECT_EQ(status(app()), (VpnStatus { true, "Подключено" }));
    mark_health_degraded();
    EXPECT_EQ(status(app()), (VpnStatus { true, "Связь нестабильна — VPN остаётся включён" }));
    ASSERT_THAT(run_privileged(app(), "stop"), HasValue());
    // The remark replaces only the text. The flag still follows the script, so it turns false
    // after "stop" while the remark stays until the health state is reset.
    EXPECT_EQ(status(app()), (VpnStatus { false, "Связь нестабильна — VPN остаётся включён" }));
}

TEST_F(ControllerStatus, ScriptThatCannotRun)
{
    // The script still exists, so the installation check passes and the failure comes from
    // starting it. Without any execute bit that is refused even to root.
    std::filesystem::permissions(script_path(), std::filesystem::perms::owner_read);
    EXPECT_THAT(status(app()), HasError("Не удалось проверить VPN: Permission denied"));
}

class Installation : public ControllerWorld { };

TEST_F(Installation, MissingProgramsAndFolders)
{
    struct Case {
        const char* name;
        // Applied to a freshly laid out installation, so each case has exactly one thing wrong
        // with it.
        std::function<void(Installation&)> damage;
        std::string error_prefix;
    };
    const std::vector<Case> cases = {
        { "no xray", [](Installation& w) { std::filesystem::remove(w.resource_dir() / "resources/macos/xray"); },
            "Приложение установлено не полностью. Скачайте его заново." },
        { "sing-box is a folder",
            [](Installation& w) {
                std::filesystem::remove(w.resource_dir() / "resources/macos/sing-box");
                std::filesystem::create_directory(w.resource_dir() / "resources/macos/sing-box");
            },
            "Приложение установлено не полностью. Скачайте его заново." },
        { "no controller script", [](Installation& w) { std::filesystem::remove(w.script_path()); },
            "Приложение установлено не полностью. Скачайте его заново." },
        { "local data folder is a file", [](Installation& w) { w.write_file(w.local_data_dir(), "not a folder"); },
            "Не удалось создать каталог VPN: " },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both folders must go before SetUp runs again: copy_file throws when its target exists,
        // and damage from the previous case would remain.
        std::filesystem::remove_all(resource_dir());
        std::filesystem::remove_all(local_data_dir());
        SetUp();
        c.damage(*this);
        auto paths = project_paths(app());
        ASSERT_FALSE(paths.has_value());
        // Only the beginning is compared, because the folder error goes on with a reason after the
        // colon.
        EXPECT_THAT(paths.error().message, testing::StartsWith(c.error_prefix));
        // Commands and status queries stop at the same message.
        EXPECT_THAT(status(app()), HasError(paths.error().message));
        EXPECT_THAT(run_privileged(app(), "start"), HasError(paths.error().message));
    }
}

TEST_F(Installation, WorkingDirectoryIsNarrowedToTheOwner)
{
    std::filesystem::create_directories(working_dir());
    ::chmod(working_dir().c_str(), 0755);
    // Asking for the paths is enough to tighten the folder from 0755 to 0700; no command has to
    // run.
    auto paths = project_paths(app());
    ASSERT_THAT(paths, HasValue());
    EXPECT_EQ(paths->working_dir, working_dir());
    EXPECT_EQ(paths->controller_script, script_path());
    EXPECT_EQ(paths->xray, resource_dir() / "resources/macos/xray");
    EXPECT_EQ(paths->sing_box, resource_dir() / "resources/macos/sing-box");
    // The paths from here on are only names: nothing has created these files, and project_paths
    // succeeds without them.
    EXPECT_EQ(paths->sing_box_config, working_dir() / "macos-sing-box-selected.json");
    EXPECT_EQ(paths->xray_system_config, working_dir() / "macos-xray-system.json");
    EXPECT_EQ(paths->xray_bridge_config, working_dir() / "macos-xray-bridge.json");
    EXPECT_EQ(paths->routing_mode_file, working_dir() / "macos-routing-mode");
    struct stat info {};
    ASSERT_EQ(::stat(working_dir().c_str(), &info), 0);
    // This mask also covers the setuid, setgid and sticky bits and leaves out the file type that
    // st_mode carries.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

// Our own children, by their /proc entries: pid and state letter.
std::vector<std::pair<pid_t, char>> own_children_named(const std::string& name)
{
    std::vector<std::pair<pid_t, char>> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process may end between the listing and this read. The text is then empty, no
        // parentheses are found and the entry is skipped below.
        std::ifstream file(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // "PID (COMM) STATE PPID ..."; COMM may hold spaces, so read from its end.
        size_t close = stat.rfind(')');
        size_t open = stat.find('(');
        if (close == std::string::npos || open == std::string::npos)
            continue;
        // Skips the closing parenthesis and the space after it. From "812 (my (x) app) S 790 ..."
        // this leaves "S 790 ...", so the state is S and the parent 790.
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        // The kernel cuts COMM to 15 characters, so a longer program name could never match whole;
        // a part of it is enough here.
        if (parent == ::getpid() && stat.substr(open + 1, close - open - 1).find(name) != std::string::npos)
            found.emplace_back(static_cast<pid_t>(std::stoi(pid)), state);
    }
    return found;
}

TEST_F(ControllerClient, PromptIsReapedOnceTheControllerEnds)
{
    ASSERT_THAT(run_privileged(app(), "start"), HasValue());
    // The prompt (our child, a Python script here) lives as long as the controller.
    std::vector<pid_t> prompts;
    // Prompts of earlier tests in this process may still be waiting as zombies, so only a running
    // one counts as this test's prompt.
    for (auto [pid, state] : own_children_named("osascript"))
        if (state != 'Z')
            prompts.push_back(pid);
    ASSERT_EQ(prompts.size(), 1u);

    TearDown(); // ends the controller, and with it the prompt
    // The state is ignored on purpose: a zombie keeps its /proc entry, so only the entry's
    // disappearance proves that the prompt was waited for.
    auto reaped = [&] {
        for (auto [pid, state] : own_children_named("osascript"))
            if (pid == prompts[0])
                return false;
        return true;
    };
    for (int i = 0; i < 500 && !reaped(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(reaped()) << "the ended prompt is still a zombie";
}

class ControllerAnswerRace : public ControllerWorld {
public:
    // use_prompt calls this each time it builds the app, the first time from SetUp, when the flag
    // is still false and the ordinary ps is in use.
    void adjust_settings(platform::Settings& settings) const override
    {
        if (m_slow_ps)
            settings.tools.ps = tests::FIXTURES / "controller" / "ps-slow";
    }
    void use_slow_ps()
    {
        // The flag has to be set before use_prompt, which builds a new app and reads it on the
        // way. The running controller is not affected, as the client finds it again through the
        // ready file.
        m_slow_ps = true;
        use_prompt("osascript");
    }

private:
    bool m_slow_ps = false;
};

// The controller answers and ends while the client is asking ps whether it
// still runs: the answer on disk is what counts.
TEST_F(ControllerAnswerRace, AnswerWrittenJustBeforeTheControllerEndedIsRead)
{
    ASSERT_THAT(run_privileged(app(), "start"), HasValue());
    use_slow_ps();
    // The answer is written after a short delay and the controller then ends, so the slow ps can
    // report it gone although the answer is already there.
    scenario({ { "responses", { { "stop", { { "text", "ok\n" }, { "delay", 0.1 }, { "exit_after", true } } } } } });
    EXPECT_THAT(run_privileged(app(), "stop"), HasValue());

    // With no answer at all, the end is reported as before.
    ASSERT_THAT(run_privileged(app(), "start"), HasValue());
    scenario({ { "responses", { { "stop", "@die" } } } });
    EXPECT_THAT(run_privileged(app(), "stop"), HasError("Системный контроллер VPN неожиданно остановился"));
}

TEST(ProcessExists, AskedOfPs)
{
    struct Case {
        const char* ps;
        std::string pid;
        bool want;
    };
    // The answer rests on ps alone: our own living pid counts as missing when ps cannot be
    // started, fails or prints nothing. None of these is reported as an error.
    const std::vector<Case> cases = {
        { "/bin/ps", own_pid(), true },
        { "/bin/ps", dead_pid(), false },
        { "/no/such/ps", own_pid(), false },
        // Success without output does not count as a running process.
        { "/bin/true", own_pid(), false },
        { "/bin/false", own_pid(), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ps << " " << c.pid);
        platform::Tools tools;
        tools.ps = c.ps;
        EXPECT_EQ(process_exists(tools, static_cast<std::uint32_t>(std::stoul(c.pid))), c.want);
    }
}

// The diagnostics' check without ps gives the same answers, and never turns
// an id into "the whole group" (0) or "every process" (-1 as 4294967295).
TEST(ProcessExists, AliveAnswersLikePsWithoutStartingIt)
{
    struct Case {
        std::uint32_t pid;
        bool want;
    };
    // Process 1 must count as alive although an ordinary user may not signal it. 2147483648 is the
    // first value too large for a signed 32-bit pid_t; converted, it would turn negative and no
    // longer name a single process.
    const std::vector<Case> cases = {
        { static_cast<std::uint32_t>(std::stoul(own_pid())), true },
        { static_cast<std::uint32_t>(std::stoul(dead_pid())), false },
        { 1, true }, // another user's process, when not run as root
        { 0, false },
        { 2147483648u, false },
        { 4294967295u, false },
    };
    platform::Tools tools;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pid);
        EXPECT_EQ(process_alive(c.pid), c.want);
        // Only ids that name a single process are put to ps as well: our own, the dead one and 1.
        // Zero and the two values beyond pid_t are checked against process_alive alone.
        if (c.pid != 0 && c.pid <= 2147483647u) {
            EXPECT_EQ(process_exists(tools, c.pid), c.want);
        }
    }
}

} // namespace
} // namespace controller
