// start_vpn and stop_vpn through the application's dispatcher, with the
// stand-in controller, prompt and cores, a stored subscription and loopback
// connectivity-check endpoints.

#include "app/commands.h"
#include "base/process.h"
#include "connection/session_start.h"
#include "connection/update_reconnect.h"
#include "controller/health_state.h"
#include "health_world.h"
#include "subscription/share_links.h"
#include "subscription/store.h"
#include "support/result_matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace connection {
namespace {

using nlohmann::json;
using std::chrono::steady_clock;
using testing::ElementsAre;

const std::string UUID = "b831381d-6324-4d53-ad4f-8cda48b30811";
// Addresses, not names: the bridge resolves the server's host, and tests
// reach no name server.
const std::string SERVERS = "vless://" + UUID
    + "@127.0.0.1:443?security=reality&sni=www.example.com&pbk=PUBKEY&sid=ab12#Reality\n" + "vless://" + UUID
    + "@127.0.0.1:8443?security=tls&type=xhttp&sni=cdn.example.net#XHTTP\n"
    + "hy2://secret@127.0.0.1:8443/?sni=hy.example.net#Hy\n";
const std::string DEGRADED = "Связь нестабильна — VPN остаётся включён";
// Well above what a stand-in core takes on a busy machine, well below the default.
constexpr std::chrono::seconds CHECK_LIMIT { 10 };

struct Answer {
    bool ok = false;
    json value;
};

class Connection : public tests::HealthWorld {
public:
    void SetUp() override
    {
        HealthWorld::SetUp();
        // The real cores' stand-ins instead of placeholders.
        const auto macos = resource_dir() / "resources" / "macos";
        for (const char* core : { "xray", "sing-box" }) {
            std::filesystem::remove(macos / core);
            std::filesystem::create_symlink(tests::FIXTURES / "cores" / "fake_core.py", macos / core);
        }
        std::filesystem::create_directories(system_root() / "Applications" / "Safari.app");
        healthy();
    }

    void adjust_settings(platform::Settings& settings) const override
    {
        HealthWorld::adjust_settings(settings);
        settings.system_root = system_root();
        settings.core_check_limit = CHECK_LIMIT;
    }

    std::filesystem::path system_root() const { return local_data_dir().parent_path() / "root"; }

    void store(const std::string& selected) const
    {
        auto parsed = subscription::parse_servers_with_skips(SERVERS);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        ASSERT_EQ(parsed->servers.size(), 3u);
        subscription::StoredSubscription stored;
        stored.subscription_url = "https://example.com/sub";
        stored.selected_server_id = selected;
        stored.servers = parsed->servers;
        ASSERT_THAT(subscription::write_stored(app(), stored), HasValue());
    }

    Answer call(const std::string& command, json args = json::object()) const
    {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        platform::Responder responder([promise](platform::Reply reply) {
            promise->set_value(Answer { reply.kind == platform::Reply::Kind::Ok, json::parse(reply.body) });
        });
        EXPECT_TRUE(app::dispatch(app(), platform::Invoke { command, std::move(args), responder }));
        return future.get();
    }

    Answer start_vpn(const std::string& mode, std::vector<std::string> targets = {}) const
    {
        return call("start_vpn", { { "mode", mode }, { "selectedPaths", targets } });
    }

    void core_scenario(const json& value) const { write_file(working_dir() / "fake-core.json", value.dump()); }

    // Which core checked which file, in order.
    std::vector<std::string> checks() const
    {
        std::vector<std::string> seen;
        for (const auto& record : json_lines(working_dir() / "fake-core.log"))
            seen.push_back(record.at("core").get<std::string>() + " " + record.at("file").get<std::string>());
        return seen;
    }

    static unsigned mode_of(const std::filesystem::path& path)
    {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    }
};

TEST_F(Connection, EachServerAndModeWritesAndChecksItsDocuments)
{
    struct Case {
        std::string server;
        std::string mode;
        std::vector<std::string> targets;
        std::string word;
        std::vector<std::string> checks;
    };
    const std::vector<std::string> safari = { "/Applications/Safari.app" };
    const std::vector<Case> cases = {
        { "server-1", "system", {}, "system", { "xray macos-xray-system.json" } },
        { "server-2", "system", {}, "system", { "xray macos-xray-system.json" } },
        { "server-3", "system", {}, "system-singbox", { "sing-box macos-sing-box-selected.json" } },
        { "server-2", "selected", safari, "selected-xhttp",
            { "xray macos-xray-bridge.json", "sing-box macos-sing-box-selected.json" } },
        { "server-2", "bypass", safari, "bypass-xhttp",
            { "xray macos-xray-bridge.json", "sing-box macos-sing-box-selected.json" } },
        { "server-1", "selected", safari, "selected", { "sing-box macos-sing-box-selected.json" } },
        { "server-3", "bypass", safari, "bypass", { "sing-box macos-sing-box-selected.json" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server + " " + c.mode);
        TearDown();
        std::filesystem::remove_all(working_dir());
        store(c.server);

        Answer answer = start_vpn(c.mode, c.targets);
        ASSERT_TRUE(answer.ok) << answer.value.dump();
        EXPECT_EQ(answer.value.dump(), R"({"connected":true,"message":"Подключено"})");
        EXPECT_EQ(checks(), c.checks);
        for (const auto& check : c.checks) {
            const auto file = working_dir() / check.substr(check.find(' ') + 1);
            const std::string bytes = read_file(file);
            // Indented by two spaces, one line feed at the end, private.
            EXPECT_EQ(bytes, json::parse(bytes).dump(2) + "\n") << file;
            EXPECT_EQ(mode_of(file), 0600u) << file;
            EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp")) << file;
        }
        EXPECT_EQ(read_file(working_dir() / "macos-routing-mode"), c.word + "\n");
        EXPECT_EQ(mode_of(working_dir() / "macos-routing-mode"), 0600u);
        auto commands = log_of("command");
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_THAT(commands[0]["command"].get<std::string>(), testing::EndsWith(" start\n"));
        EXPECT_THAT(journal_events(), ElementsAre("started", "startup-probe attempt=1"));
    }
}

TEST_F(Connection, RefusalsLeaveTheRoutingModeAndTheControllerAlone)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string mode;
        std::string message;
    };
    const auto macos = resource_dir() / "resources" / "macos";
    auto not_runnable = [macos](const char* core) {
        std::filesystem::remove(macos / core);
        std::ofstream(macos / core) << "not a program\n";
    };
    const std::vector<Case> cases = {
        { "nothing stored", [] {}, "Selected", "Сначала импортируйте подписку и выберите сервер" },
        // The store itself refuses a file whose selection is not listed, before the mode is looked at.
        { "selected server gone", [&] { store("server-9"); }, "Selected",
            "Сохранённая подписка имеет неподдерживаемый формат. Импортируйте её заново." },
        { "unknown mode", [&] { store("server-1"); }, "Selected", "Неизвестный режим подключения" },
        { "a live session",
            [&] {
                store("server-1");
                write_file(working_dir() / "macos-selected-apps.pid", " " + std::to_string(::getpid()) + "\n");
            },
            "system", "Сначала отключите VPN в другом или текущем окне Tovalk." },
        { "sing-box refuses",
            [&] {
                store("server-3");
                core_scenario({ { "check", { { "sing-box", { { "exit", 1 } } } } } });
            },
            "system", "Профиль не прошёл проверку ядром. Обновите подписку." },
        { "xray refuses",
            [&] {
                store("server-1");
                core_scenario({ { "check", { { "xray", { { "signal", 9 } } } } } });
            },
            "system", "Профиль не прошёл проверку ядром. Обновите подписку." },
        { "sing-box cannot run",
            [&] {
                store("server-3");
                not_runnable("sing-box");
            },
            "system", "Не удалось проверить конфигурацию VPN" },
        { "xray refuses the bridge",
            [&] {
                store("server-2");
                core_scenario({ { "check", { { "xray", { { "exit", 1 } } } } } });
            },
            "bypass", "XHTTP-профиль не прошёл проверку ядром" },
        { "xray cannot run for the bridge",
            [&] {
                store("server-2");
                not_runnable("xray");
            },
            "bypass", "Не удалось проверить XHTTP" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        std::filesystem::remove_all(working_dir());
        std::filesystem::remove_all(local_data_dir());
        std::filesystem::remove_all(resource_dir());
        std::filesystem::remove_all(system_root());
        SetUp();
        write_file(working_dir() / "macos-routing-mode", "previous\n");
        c.arrange();

        Answer answer = start_vpn(c.mode,
            c.mode == "system" ? std::vector<std::string> {} : std::vector<std::string> { "/Applications/Safari.app" });
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, c.message);
        EXPECT_EQ(read_file(working_dir() / "macos-routing-mode"), "previous\n");
        EXPECT_TRUE(log_of("serve").empty());
        EXPECT_TRUE(log_of("command").empty());
    }
}

TEST_F(Connection, StartupConfirmationDecidesTheMessage)
{
    store("server-3");
    failing();
    auto began = steady_clock::now();
    Answer answer = start_vpn("system");
    auto took = steady_clock::now() - began;
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value, (json { { "connected", true }, { "message", DEGRADED } }));
    // The confirmation's two pauses, and the answer right after its last record.
    EXPECT_GE(took, std::chrono::seconds(4));
    EXPECT_LT(since_last_journal_write(), std::chrono::seconds(1));
    EXPECT_THAT(journal_events(),
        ElementsAre("started", "startup-probe attempt=1", "startup-probe attempt=2", "startup-probe attempt=3",
            "startup-degraded"));
    // The page's next status poll sees the same remark.
    EXPECT_EQ(call("vpn_status").value.at("message"), DEGRADED);

    // Stop, then start again with a first endpoint that answers the second time.
    ASSERT_TRUE(call("stop_vpn").ok);
    std::filesystem::remove(working_dir() / JOURNAL_FILE);
    use_endpoints(endpoint("/flaky/1/" + unique("endpoint")), refused());
    answer = start_vpn("system");
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value, (json { { "connected", true }, { "message", "Подключено" } }));
    EXPECT_THAT(journal_events(), ElementsAre("started", "startup-probe attempt=1", "startup-probe attempt=2"));
}

TEST_F(Connection, StartTimeOfTheSessionOutlivesAClientRestart)
{
    using std::chrono::system_clock;
    const auto epoch_ms = [](system_clock::time_point when) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    };
    store("server-1");
    scenario({ { "state_files", { controller::SELECTED_APPS_PID_FILE } } });
    const auto before = epoch_ms(system_clock::now());
    Answer answer = start_vpn("selected", { "/Applications/Safari.app" });
    const auto after = epoch_ms(system_clock::now());
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    // The controller wrote the core's pid file during the start.
    ASSERT_TRUE(answer.value.contains("connected_since")) << answer.value.dump();
    const auto since = answer.value.at("connected_since").get<std::int64_t>();
    EXPECT_GE(since, before - 1000); // file times may be coarser than the clock
    EXPECT_LE(since, after);

    // A new client (the application started again) sees the same start, a
    // while later.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    use_prompt("osascript");
    Answer again = call("vpn_status");
    ASSERT_TRUE(again.ok) << again.value.dump();
    EXPECT_EQ(again.value, (json { { "connected", true }, { "message", "Подключено" }, { "connected_since", since } }));

    // Once stopped, no start is given.
    ASSERT_TRUE(call("stop_vpn").ok);
    EXPECT_EQ(call("vpn_status").value.dump(), R"({"connected":false,"message":"Не подключено"})");
}

TEST_F(Connection, StopStartsTheControllerWhenNoneServesThenStops)
{
    controller::mark_health_degraded();
    Answer answer = call("stop_vpn");
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value.dump(), R"({"connected":false,"message":"Не подключено"})");
    EXPECT_EQ(log_of("serve").size(), 1u);
    auto commands = log_of("command");
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_THAT(commands[0]["command"].get<std::string>(), testing::EndsWith(" stop\n"));
    EXPECT_THAT(journal_events(), ElementsAre("stopped"));

    // A failed stop leaves the health remark as it was.
    controller::mark_health_degraded();
    scenario({ { "responses", { { "stop", "error\nне получилось\n" } } } });
    answer = call("stop_vpn");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "не получилось");
    EXPECT_EQ(controller::health_status(true).message, DEGRADED);
}

TEST_F(Connection, ArgumentsAreCheckedBeforeAnythingRuns)
{
    store("server-1");
    for (const json& args : { json { { "mode", "system" } }, json { { "mode", "system" }, { "selectedPaths", { 1 } } },
             json { { "selectedPaths", json::array() } } }) {
        SCOPED_TRACE(args.dump());
        EXPECT_FALSE(call("start_vpn", args).ok);
    }
    EXPECT_TRUE(log_of("serve").empty());
    EXPECT_FALSE(std::filesystem::exists(working_dir() / "macos-routing-mode"));
}

} // namespace
} // namespace connection

namespace connection {
namespace {

TEST(WritePrivateJson, WritesBesideTheTargetAndNamesTheFailingStep)
{
    tests::TempDir dir;
    const auto target = dir.path() / "macos-xray-system.json";
    ASSERT_THAT(write_private_json(target, nlohmann::json { { "b", 1 }, { "a", { 2 } } }), HasValue());
    std::ifstream in(target);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "{\n  \"a\": [\n    2\n  ],\n  \"b\": 1\n}\n");

    EXPECT_THAT(write_private_json(dir.path() / "missing" / "x.json", nlohmann::json::object()),
        HasError("Не удалось создать конфигурацию: No such file or directory"));
    // The temporary file is made, but a folder is in the target's way.
    std::filesystem::create_directory(dir.path() / "taken.json");
    std::filesystem::create_directory(dir.path() / "taken.json" / "inside");
    EXPECT_THAT(write_private_json(dir.path() / "taken.json", nlohmann::json::object()),
        HasError("Не удалось активировать конфигурацию: Is a directory"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "taken.json.tmp"));
    // Text that is not UTF-8 cannot be written as JSON.
    auto invalid = write_private_json(dir.path() / "bad.json", nlohmann::json { { "name", "\xff" } });
    ASSERT_FALSE(invalid.has_value());
    EXPECT_THAT(invalid.error().message, testing::StartsWith("Не удалось записать конфигурацию: "));
}

} // namespace
} // namespace connection

namespace connection {
namespace {

// Ends the stand-in controller that serves now, as a crash would: its ready
// file stays behind.
void kill_controller(const std::vector<json>& serves)
{
    ASSERT_FALSE(serves.empty());
    const pid_t pid = serves.back().at("pid").get<pid_t>();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    const auto deadline = steady_clock::now() + std::chrono::seconds(10);
    while (::kill(pid, 0) == 0) {
        ASSERT_LT(steady_clock::now(), deadline) << "the controller did not go";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TEST_F(Connection, ControllerDyingAtEachStepOfAStartAndAStop)
{
    const std::string STOPPED_UNEXPECTEDLY = "Системный контроллер VPN неожиданно остановился";
    const json CONNECTED = { { "connected", true }, { "message", "Подключено" } };
    const json DISCONNECTED = { { "connected", false }, { "message", "Не подключено" } };
    store("server-3");

    // Dies with the start command: no session, nothing journalled as started,
    // and the operation guard is free for the next start, which a new
    // controller serves.
    scenario({ { "responses", { { "start", "@die" } } } });
    Answer answer = start_vpn("system");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, STOPPED_UNEXPECTEDLY);
    EXPECT_EQ(call("vpn_status").value, DISCONNECTED);
    EXPECT_THAT(journal_events(), testing::IsEmpty());
    scenario(json::object());
    answer = start_vpn("system");
    EXPECT_EQ(answer.value, CONNECTED);
    EXPECT_EQ(log_of("serve").size(), 2u);

    // Dies with the stop command: the session is still up and says so; the
    // health remark is left alone; a second stop, with a new controller, ends it.
    controller::mark_health_degraded();
    scenario({ { "responses", { { "stop", "@die" } } } });
    answer = call("stop_vpn");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, STOPPED_UNEXPECTEDLY);
    EXPECT_EQ(call("vpn_status").value, (json { { "connected", true }, { "message", DEGRADED } }));
    scenario(json::object());
    EXPECT_EQ(call("stop_vpn").value, DISCONNECTED);
    EXPECT_EQ(log_of("serve").size(), 3u);

    // Dead between two commands, its ready file left behind: the start
    // notices and starts another.
    kill_controller(log_of("serve"));
    EXPECT_EQ(start_vpn("system").value, CONNECTED);
    EXPECT_EQ(log_of("serve").size(), 4u);

    // Answers the stop and ends at once: the answer counts.
    scenario({ { "responses", { { "stop", { { "text", "ok\n" }, { "exit_after", true } } } } } });
    EXPECT_EQ(call("stop_vpn").value, DISCONNECTED);

    // Answers the start and ends at once; the status call after it dies by a
    // signal with nothing on standard error: the start fails with that empty
    // text, and the next status shows the session the controller did start.
    scenario({ { "responses", { { "start", { { "text", "ok\n" }, { "exit_after", true } } } } },
        { "status", { { "signal", 9 } } } });
    answer = start_vpn("system");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "");
    scenario(json::object());
    EXPECT_EQ(call("vpn_status").value, CONNECTED);
    EXPECT_EQ(call("stop_vpn").value, DISCONNECTED);
    EXPECT_EQ(log_of("serve").size(), 6u);
}

TEST_F(Connection, CoreCheckThatNeverEndsIsEndedAndTheGuardFreed)
{
    store("server-3");
    core_scenario({ { "check", { { "sing-box", { { "sleep", 3600 } } } } } });
    auto began = steady_clock::now();
    Answer answer = start_vpn("system");
    auto took = steady_clock::now() - began;
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "Не удалось проверить конфигурацию VPN");
    EXPECT_GE(took, CHECK_LIMIT);
    EXPECT_LT(took, CHECK_LIMIT + std::chrono::seconds(10));
    EXPECT_TRUE(log_of("command").empty());
    // The core was ended, not left to run.
    for (const auto& record : json_lines(working_dir() / "fake-core.log"))
        EXPECT_NE(::kill(record.at("pid").get<pid_t>(), 0), 0);

    // The guard is free: the next start, with a core that answers, goes through.
    core_scenario(json::object());
    answer = start_vpn("system");
    EXPECT_TRUE(answer.ok) << answer.value.dump();
}

} // namespace
} // namespace connection

namespace connection {
namespace {

// What an update that took the VPN down leaves for the restarted version.
class UpdateReconnect : public Connection {
public:
    std::filesystem::path record_file() const { return *app().app_data_dir() / "update-reconnect.json"; }

    void write_record(const ReconnectRecord& record) const
    {
        ASSERT_THAT(write_reconnect_record(app(), record), HasValue());
    }
};

TEST_F(UpdateReconnect, TheSessionThisProcessStartedIsTakenOnceAndOnlyWhileFresh)
{
    store("server-1");
    ASSERT_TRUE(start_vpn("selected", { "/Applications/Safari.app" }).ok);
    ReconnectRecord record = reconnect_record(app(), "0.3.0");
    // The serving controller is noted, to be waited for by the new version;
    // here it goes on serving, so the wait is left out.
    EXPECT_TRUE(record.controller_pid.has_value());
    record.controller_pid.reset();
    write_record(record);
    EXPECT_EQ(mode_of(record_file()), 0600u);
    Answer taken = call("take_update_reconnect");
    ASSERT_TRUE(taken.ok) << taken.value.dump();
    EXPECT_EQ(taken.value,
        (json { { "version", "0.3.0" }, { "mode", "selected" }, { "selectedPaths", { "/Applications/Safari.app" } } }));
    // Once: a later start of the application does not connect again.
    EXPECT_FALSE(std::filesystem::exists(record_file()));
    EXPECT_EQ(call("take_update_reconnect").value, nullptr);

    // After a stop the session is not this process's to describe any more.
    ASSERT_TRUE(call("stop_vpn").ok);
    record = reconnect_record(app(), "0.3.0");
    record.controller_pid.reset();
    write_record(record);
    EXPECT_EQ(call("take_update_reconnect").value,
        (json { { "version", "0.3.0" }, { "mode", nullptr }, { "selectedPaths", nullptr } }));
}

TEST_F(UpdateReconnect, StaleFutureOrDamagedRecordsAreDroppedUnused)
{
    const auto now = reconnect_record(app(), "0.3.0").written_at;
    const auto minutes = [](int n) { return static_cast<std::int64_t>(n) * 60; };
    const std::vector<std::pair<const char*, std::string>> cases = {
        { "older than ten minutes",
            serialize_reconnect_record(
                ReconnectRecord { "0.3.0", std::nullopt, std::nullopt, now - minutes(11), std::nullopt })
                .value() },
        { "dated ahead",
            serialize_reconnect_record(ReconnectRecord { "0.3.0", std::nullopt, std::nullopt, now + 60, std::nullopt })
                .value() },
        { "not JSON", "{\"version\":" },
        { "no version", R"({"written_at":)" + std::to_string(now) + "}" },
        { "a mode without targets", R"({"mode":"system","version":"0.3.0","written_at":)" + std::to_string(now) + "}" },
        { "targets that are not texts",
            R"({"mode":"system","selected_paths":[1],"version":"0.3.0","written_at":)" + std::to_string(now) + "}" },
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        write_file(record_file(), text);
        EXPECT_EQ(call("take_update_reconnect").value, nullptr) << text;
        EXPECT_FALSE(std::filesystem::exists(record_file()));
    }
    // A record nine minutes old still counts.
    write_record(ReconnectRecord { "0.3.0", "system", std::vector<std::string> {}, now - minutes(9), std::nullopt });
    EXPECT_EQ(call("take_update_reconnect").value.at("mode"), "system");
}

TEST_F(UpdateReconnect, ASessionWhosePathIsNotUtf8IsNotWrittenAtAll)
{
    // An application folder's name is bytes: JSON cannot carry it, and a
    // record naming a mangled path would connect some other folder after the
    // update. The writer refuses instead of throwing.
    const ReconnectRecord record { "0.3.0", "selected_apps", std::vector<std::string> { "/Applications/\xff.app" },
        reconnect_record(app(), "0.3.0").written_at, std::nullopt };
    EXPECT_FALSE(serialize_reconnect_record(record).has_value());
    EXPECT_FALSE(write_reconnect_record(app(), record).has_value());
    EXPECT_FALSE(std::filesystem::exists(record_file()));
}

TEST_F(UpdateReconnect, AnswersOnlyOnceTheOldControllerHasEndedOrTheWaitRunsOut)
{
    // A process that stands for the old controller, ending by itself.
    base::ProcessOptions options;
    options.executable = "/bin/sleep";
    options.args = { "0.6" };
    auto child = base::Child::spawn(options);
    ASSERT_TRUE(child.has_value()) << child.error();
    std::jthread reaper([&] { (void)child->wait(); });
    ReconnectRecord record = reconnect_record(app(), "0.3.0");
    record.controller_pid = static_cast<std::uint32_t>(child->pid());
    write_record(record);
    auto began = steady_clock::now();
    EXPECT_EQ(take_update_reconnect(app()).at("version"), "0.3.0");
    EXPECT_GE(steady_clock::now() - began, std::chrono::milliseconds(400));
    EXPECT_LT(steady_clock::now() - began, std::chrono::seconds(5));
    reaper.join();

    // One that does not end: the answer comes when the rounds are over.
    record.controller_pid = static_cast<std::uint32_t>(::getpid());
    write_record(record);
    began = steady_clock::now();
    EXPECT_EQ(
        take_update_reconnect(app(), ControllerWait { 3, std::chrono::milliseconds(100) }).at("version"), "0.3.0");
    EXPECT_GE(steady_clock::now() - began, std::chrono::milliseconds(300));
}

} // namespace
} // namespace connection
