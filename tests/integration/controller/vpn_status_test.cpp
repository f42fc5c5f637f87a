#include "controller/health_state.h"
#include "controller/operation_guard.h"
#include "controller/run_privileged.h"
#include "controller/status.h"
#include "controller_world.h"
#include "support/result_matchers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace controller {
namespace {

class VpnStatusCommand : public tests::ControllerWorld {
public:
    // Waits until the stand-in controller has been asked for the status `count` times.
    void wait_for_status_calls(size_t count) const
    {
        // Polls the log for about 10 seconds at most (1000 rounds of 10 ms), so a call that never
        // arrives fails the test instead of hanging it.
        for (int i = 0; i < 1000 && log_of("status").size() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // A failed ASSERT returns from this helper only; the calling test carries on.
        ASSERT_GE(log_of("status").size(), count);
    }
};

TEST_F(VpnStatusCommand, SecondCallWhileOneRunsIsRefused)
{
    // The one-second sleep keeps the first status running long enough for the second call to
    // overlap it.
    scenario({ { "status", { { "exit", 3 }, { "sleep", 1 } } } });
    // launch::async forces a separate thread; a deferred call would not start until first.get(),
    // and the wait below would run out.
    auto first = std::async(std::launch::async, [this] { return vpn_status(app()); });
    wait_for_status_calls(1);

    EXPECT_THAT(vpn_status(app()), HasError("Проверка состояния VPN уже выполняется"));
    EXPECT_EQ(first.get(), (VpnStatus { false, "Не подключено" }));
    // Only the first call reached the controller.
    EXPECT_EQ(log_of("status").size(), 1u);

    // The permit is back as soon as the first status is in.
    scenario({ { "status", { { "exit", 0 } } } });
    EXPECT_EQ(vpn_status(app()), (VpnStatus { true, "Подключено" }));
}

TEST_F(VpnStatusCommand, AnswersWhileAnOperationHoldsTheGuard)
{
    ASSERT_THAT(run_privileged(app(), "start"), HasValue());
    // Held to the end of the test, so a vpn_status that waited for this guard would never return
    // here.
    base::FifoLock held = operation_guard();
    EXPECT_EQ(vpn_status(app()), (VpnStatus { true, "Подключено" }));
}

TEST_F(VpnStatusCommand, PassesFailuresAndTheHealthRemarkOn)
{
    // The expected error has no trailing newline, though the stderr text does.
    scenario({ { "status", { { "exit", 1 }, { "stderr", "Контроллер сломан\n" } } } });
    EXPECT_THAT(vpn_status(app()), HasError("Контроллер сломан"));
    scenario({ { "status", { { "exit", 3 } } } });
    with_health_state([](HealthState& state) { state.record_probe(false); });
    EXPECT_EQ(vpn_status(app()), (VpnStatus { false, "Проверка соединения…" }));
}

// The moment a pid file was last written, as the status gives it.
std::int64_t stamp(const std::filesystem::path& file, std::chrono::system_clock::time_point when)
{
    // The file clock may count from another epoch than the system clock, hence the conversion.
    std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::from_sys(when));
    return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

TEST_F(VpnStatusCommand, ConnectedSinceIsTheStartOfTheRunningTunnelCore)
{
    using namespace std::chrono_literals;
    const auto now = std::chrono::system_clock::now();
    const std::filesystem::path system_pid = working_dir() / SYSTEM_PID_FILE;
    const std::filesystem::path sing_box_pid = working_dir() / SELECTED_APPS_PID_FILE;
    struct Case {
        std::string name;
        int exit;
        // Ages are negative offsets from now: -2h means written two hours ago.
        std::vector<std::pair<std::filesystem::path, std::chrono::system_clock::duration>> files;
        bool link = false;
        // The index into files of the one whose time is wanted.
        std::optional<size_t> wanted;
    };
    const std::vector<Case> cases = {
        { "no pid file", 0, {}, false, std::nullopt },
        { "system core", 0, { { system_pid, -2h } }, false, 0 },
        { "sing-box core", 0, { { sing_box_pid, -90s } }, false, 0 },
        { "the newer of two", 0, { { system_pid, -3h }, { sing_box_pid, -5min } }, false, 1 },
        { "a link is not read", 0, { { sing_box_pid, -5min } }, true, std::nullopt },
        { "not connected", 3, { { sing_box_pid, -5min } }, false, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases share one directory, so leftovers must go first; remove() takes away a link
        // itself, not its target, and accepts a missing file.
        std::filesystem::remove(system_pid);
        std::filesystem::remove(sing_box_pid);
        std::vector<std::int64_t> stamps;
        for (const auto& [file, age] : c.files) {
            write_file(file, "4242\n");
            stamps.push_back(stamp(file, now + age));
            if (c.link) {
                // Renaming keeps the write time, so the link leads to a file with a valid stamp
                // and only its being a link can explain the empty answer.
                std::filesystem::rename(file, working_dir() / "elsewhere.pid");
                std::filesystem::create_symlink(working_dir() / "elsewhere.pid", file);
            }
        }
        scenario({ { "status", { { "exit", c.exit } } } });
        auto answer = vpn_status(app());
        ASSERT_THAT(answer, HasValue());
        EXPECT_EQ(answer->connected, c.exit == 0);
        // For "the newer of two", wanted is 1, so stamps[1], five minutes before now, is expected
        // rather than the three-hour-old stamps[0].
        EXPECT_EQ(answer->connected_since_ms, c.wanted ? std::optional(stamps.at(*c.wanted)) : std::nullopt);
    }
}

TEST_F(VpnStatusCommand, RequireDisconnected)
{
    struct Case {
        nlohmann::json status;
        base::Result<void> want;
    };
    // Only a definite "disconnected" passes: a connected VPN gives busy, and a failed status check
    // gives a system error instead of counting as disconnected.
    const std::vector<Case> cases = {
        { { { "exit", 3 } }, {} },
        { { { "exit", 0 } },
            base::fail(base::ErrorKind::busy, "Сначала отключите VPN, затем измените подписку или сервер.") },
        { { { "exit", 5 }, { "stderr", "нет ответа\n" } }, base::fail(base::ErrorKind::system, "нет ответа") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status.dump());
        scenario({ { "status", c.status } });
        EXPECT_EQ(require_disconnected(app()), c.want);
    }
}

} // namespace
} // namespace controller
