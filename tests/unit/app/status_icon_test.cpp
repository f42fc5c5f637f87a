/*
 * Covers two sides of the status icon: which views the slot accepts, and what an event from the
 * icon does to a running application. For the second, a platform application runs over a fake
 * backend, receives one event once it is ready, and the page events and window operations noted in
 * the record are compared with the expected ones. The test shares ownership of that record, so it
 * can still be read after the run has ended.
 */
#include "app/status_icon_slot.h"
#include "support/fake_backend.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace app {
namespace {

using platform::StatusIconEvent;
using platform::WindowOp;

TEST(StatusIconSlot, TakesOnlyTheStatesAndActionsItKnows)
{
    // No icon was made (as without a session bus): a good view is accepted
    // and changes nothing, a bad one is refused all the same.
    StatusIconSlot slot;
    // Only state and action vary, so a refusal can come from nothing but these two.
    auto view = [](const char* state, const char* action) {
        return StatusIconRequest { state, "Не подключено", action, "Подключить" };
    };
    // All 15 pairs are accepted, even "connected" with "connect": state and action are checked
    // separately, not against each other.
    for (const char* state : { "disconnected", "connecting", "connected", "degraded", "unknown" }) {
        for (const char* action : { "connect", "disconnect", "none" }) {
            SCOPED_TRACE(std::string(state) + " " + action);
            EXPECT_THAT(slot.show(view(state, action)), HasValue());
        }
    }
    // Names are case-sensitive: "Connected" is refused although "connected" passed above, and the
    // message repeats the refused word.
    EXPECT_THAT(slot.show(view("Connected", "connect")), HasError("Неизвестное состояние значка: Connected"));
    EXPECT_THAT(slot.show(view("connected", "toggle")), HasError("Неизвестное действие значка: toggle"));
    EXPECT_FALSE(slot.visible());
}

// What each pick in the icon's menu does to the running application.
TEST(StatusIconEvents, BecomeThePagesActionsTheWindowsAndTheApplications)
{
    struct Case {
        StatusIconEvent event;
        // Event name and JSON payload of what is sent to the page.
        std::vector<std::pair<std::string, std::string>> emitted;
        std::vector<WindowOp> ops;
        bool exits;
    };
    const std::vector<Case> cases = {
        { StatusIconEvent::Connect, { { "status-icon-action", R"({"action":"connect"})" } }, {}, false },
        { StatusIconEvent::Disconnect, { { "status-icon-action", R"({"action":"disconnect"})" } }, {}, false },
        { StatusIconEvent::Open, {}, { WindowOp::Unminimize, WindowOp::Show, WindowOp::SetFocus }, false },
        { StatusIconEvent::Hidden, {}, { WindowOp::Show }, false },
        { StatusIconEvent::Quit, {}, {}, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.event));
        // A new record and application for each case, so nothing noted for one event counts for
        // the next.
        auto record = std::make_shared<tests::FakeBackend::Record>();
        tests::TempDir dir;
        platform::Settings settings;
        settings.data_dir = dir.path();
        auto application = platform::Builder(settings).build();
        bool exited = false;
        int status = application.run(std::make_unique<tests::FakeBackend>(record, 0),
            [&](platform::AppHandle app, const platform::RunEvent& event) {
                if (event.kind == platform::RunEvent::Kind::Ready) {
                    on_status_icon_event(app, c.event);
                    // Quit has to end the run by itself, so the test does not help it; after other
                    // events the test must exit, or run() would not return.
                    if (!c.exits)
                        app.exit();
                }
                if (event.kind == platform::RunEvent::Kind::Exit)
                    exited = true;
            });
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(exited);
        std::lock_guard lock(record->mutex);
        // Entire lists are compared: an extra event or operation fails like a missing one, and
        // Open must unminimize, show and focus in that order.
        EXPECT_EQ(record->emitted, c.emitted);
        EXPECT_EQ(record->ops, c.ops);
    }
}

} // namespace
} // namespace app
