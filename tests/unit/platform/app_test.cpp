/*
 * Runs platform::App without a real window and checks its life cycle, its managed state and its
 * command dispatch. A Builder collects settings, state, a setup step and an invoke handler; run()
 * then takes a backend, an event handler and optional start links. The AppRun tests observe this
 * from two sides: the events the handler saw, and the record of what reached the fake backend. The
 * App tests never call run(), since dispatch, state and folder lookup work on a built application.
 */
#include "platform/app.h"
#include "support/fake_backend.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

using platform::RunEvent;

using tests::FakeBackend;

// Turns an event into text so that a whole run can be compared as one list. Links are appended
// with a space each, so links a and b in one event give "open a b", while two events would give
// two entries.
std::string describe(const RunEvent& event)
{
    switch (event.kind) {
    case RunEvent::Kind::Ready:
        return "ready";
    case RunEvent::Kind::Exit:
        return "exit";
    case RunEvent::Kind::Reopen:
        return "reopen";
    case RunEvent::Kind::OpenUrls: {
        std::string text = "open";
        for (const auto& url : event.urls)
            text += " " + url;
        return text;
    }
    }
    // Reached only by a value outside the cases above. Without a default label, compilers can warn
    // when a new kind is missing from the switch.
    return "?";
}

class AppRun : public ::testing::Test {
protected:
    tests::TempDir dir;
    // run() takes ownership of the backend, so the test keeps its own share of the record to read
    // it afterwards.
    std::shared_ptr<FakeBackend::Record> record = std::make_shared<FakeBackend::Record>();
    std::vector<std::string> events;

    platform::Settings settings()
    {
        platform::Settings s;
        s.data_dir = dir.path() / "data";
        return s;
    }

    // Records each run event and ends the loop once it is ready.
    platform::RunEventHandler recorder()
    {
        // The handler captures the fixture itself, so it must not be called after the test has
        // ended.
        return [this](platform::AppHandle app, const RunEvent& event) {
            // Recorded before exit() is asked for, so "ready" precedes "exit" in the list even if
            // the exit were delivered at once.
            events.push_back(describe(event));
            if (event.kind == RunEvent::Kind::Ready)
                app.exit();
        };
    }
};

// Both links arrive together in a single event ahead of Ready. The status 7 differs from the 1
// that a failed setup returns.
TEST_F(AppRun, DeliversStartLinksFirstAndExitLast)
{
    auto app = platform::Builder(settings()).build();
    int status = app.run(std::make_unique<FakeBackend>(record), recorder(), { "tovalkvpn://a", "tovalkvpn://b" });
    EXPECT_EQ(status, 7);
    EXPECT_EQ(events, (std::vector<std::string> { "open tovalkvpn://a tovalkvpn://b", "ready", "exit" }));
}

// An empty link list must produce no event at all; an event without links would show up as a bare
// "open".
TEST_F(AppRun, WithoutLinksThereIsNoOpenEvent)
{
    auto app = platform::Builder(settings()).build();
    app.run(std::make_unique<FakeBackend>(record), recorder());
    EXPECT_EQ(events, (std::vector<std::string> { "ready", "exit" }));
}

TEST_F(AppRun, SetupRunsBeforeAnyRunEventAndItsFailureStopsTheStart)
{
    bool loop_ran = false;
    auto app = platform::Builder(settings())
                   .setup([&](platform::AppHandle) -> base::Result<void> {
                       EXPECT_TRUE(events.empty());
                       return base::fail(base::ErrorKind::system, "нет");
                   })
                   .build();
    // The handler reacts to any kind of event, so the flag also proves that a failed setup is not
    // followed by an Exit event.
    int status = app.run(
        std::make_unique<FakeBackend>(record), [&](platform::AppHandle, const RunEvent&) { loop_ran = true; });
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(loop_ran);
}

TEST_F(AppRun, HandleReachesTheBackendOnlyWhileItRuns)
{
    // Filled during setup and kept past run(), to try the same handle once the backend is gone.
    std::optional<platform::AppHandle> kept;
    auto app = platform::Builder(settings())
                   .setup([&](platform::AppHandle handle) -> base::Result<void> {
                       kept = handle;
                       handle.emit("during-setup", platform::Json { { "n", 1 } });
                       EXPECT_TRUE(handle.window_op("main", platform::WindowOp::SetFocus));
                       EXPECT_FALSE(handle.window_op("other", platform::WindowOp::Show));
                       return {};
                   })
                   .build();
    // Emitting outside run() is harmless but lost: neither this event nor "after-run" appears in
    // the record below.
    app.handle().emit("before-run", platform::Json(nullptr));
    app.run(std::make_unique<FakeBackend>(record), recorder());
    kept->emit("after-run", platform::Json(nullptr));
    EXPECT_FALSE(kept->window_op("main", platform::WindowOp::Show));

    std::lock_guard lock(record->mutex);
    ASSERT_EQ(record->emitted.size(), 1u);
    EXPECT_EQ(record->emitted[0], std::make_pair(std::string("during-setup"), std::string(R"({"n":1})")));
    // These are SetFocus on main and Show on other: the refused operation reached the backend too,
    // unlike the one tried after run().
    EXPECT_EQ(record->ops.size(), 2u);
}

struct Counter {
    int value = 0;
};

// State is looked up by its type and returned by reference, so the increments last between calls:
// 41 becomes 42, then 43. Command names are case-sensitive, and dispatch() passes on the handler's
// false for "Bump".
TEST(App, DispatchesWithoutAWindowAndSharesManagedState)
{
    auto app = platform::Builder(platform::Settings {})
                   .manage(Counter { 41 })
                   .manage(std::string("второе"))
                   .invoke_handler([](platform::AppHandle handle, platform::Invoke call) {
                       if (call.command != "bump")
                           return false;
                       call.responder.resolve(platform::Json(++handle.state<Counter>().value));
                       return true;
                   })
                   .build();
    std::vector<std::string> bodies;
    // The bodies are read without waiting, which works because this handler resolves its responder
    // before it returns.
    auto sink = [&](platform::Reply reply) { bodies.push_back(reply.body); };
    EXPECT_TRUE(app.dispatch({ "bump", platform::Json::object(), platform::Responder(sink) }));
    EXPECT_TRUE(app.dispatch({ "bump", platform::Json::object(), platform::Responder(sink) }));
    EXPECT_FALSE(app.dispatch({ "Bump", platform::Json::object(), platform::Responder([](platform::Reply) { }) }));
    EXPECT_EQ(bodies, (std::vector<std::string> { "42", "43" }));
    EXPECT_EQ(app.handle().state<Counter>().value, 43);
    EXPECT_EQ(app.handle().state<std::string>(), "второе");
}

TEST(App, WithoutAnInvokeHandlerNothingIsHandled)
{
    auto app = platform::Builder(platform::Settings {}).build();
    EXPECT_FALSE(app.dispatch({ "x", platform::Json::object(), platform::Responder([](platform::Reply) { }) }));
}

// The death test runs the lookup in a child process and matches its error output, so the abort
// does not end the test program.
TEST(AppDeathTest, StateThatWasNeverRegisteredAborts)
{
    auto app = platform::Builder(platform::Settings {}).build();
    EXPECT_DEATH(app.handle().state<Counter>(), "never registered");
}

TEST(App, ResolvesFoldersThroughSettings)
{
    platform::Settings settings;
    settings.resource_dir = "/res";
    settings.data_dir = "/data";
    // The App is a temporary that is gone after this statement, so the lookups below depend on the
    // handle alone.
    auto handle = platform::Builder(settings).build().handle();
    EXPECT_EQ(handle.resource_path("resources/macos/xray").value(), std::filesystem::path("/res/resources/macos/xray"));
    EXPECT_EQ(handle.app_data_dir().value(), std::filesystem::path("/data"));
    // No local data folder was set, so the general data folder is used in its place.
    EXPECT_EQ(handle.local_data_dir().value(), std::filesystem::path("/data"));
}

} // namespace
