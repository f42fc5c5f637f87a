#include "controller/health_state.h"
#include "controller/run_privileged.h"
#include "controller/operation_guard.h"
#include "controller/status.h"
#include "controller_world.h"
#include "support/result_matchers.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace controller {
namespace {

class VpnStatusCommand : public tests::ControllerWorld {
public:

    // Waits until the stand-in controller has been asked for the status `count` times.
    void wait_for_status_calls(size_t count) const
    {
        for (int i = 0; i < 1000 && log_of("status").size() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GE(log_of("status").size(), count);
    }
};

TEST_F(VpnStatusCommand, SecondCallWhileOneRunsIsRefused)
{
    scenario({ { "status", { { "exit", 3 }, { "sleep", 1 } } } });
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
    ASSERT_THAT(macos::run_privileged(app(), "start"), HasValue());
    base::FifoLock held = operation_guard();
    EXPECT_EQ(vpn_status(app()), (VpnStatus { true, "Подключено" }));
}

TEST_F(VpnStatusCommand, PassesFailuresAndTheHealthRemarkOn)
{
    scenario({ { "status", { { "exit", 1 }, { "stderr", "Контроллер сломан\n" } } } });
    EXPECT_THAT(vpn_status(app()), HasError("Контроллер сломан"));
    scenario({ { "status", { { "exit", 3 } } } });
    macos::with_health_state([](macos::HealthState& state) { state.record_probe(false); });
    EXPECT_EQ(vpn_status(app()), (VpnStatus { false, "Проверка соединения…" }));
}

TEST_F(VpnStatusCommand, RequireDisconnected)
{
    struct Case {
        nlohmann::json status;
        base::Result<void> want;
    };
    const std::vector<Case> cases = {
        { { { "exit", 3 } }, {} },
        { { { "exit", 0 } }, base::fail("Сначала отключите VPN, затем измените подписку или сервер.") },
        { { { "exit", 5 }, { "stderr", "нет ответа\n" } }, base::fail("нет ответа") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status.dump());
        scenario({ { "status", c.status } });
        EXPECT_EQ(require_disconnected(app()), c.want);
    }
}

} // namespace
} // namespace controller
