#pragma once

// An application with the import offers on a clock the test moves by hand,
// run on a backend without a window that records what reached the page and
// the window.

#include "app/run.h"
#include "onboarding/offer_store.h"
#include "platform/app.h"
#include "support/fake_backend.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tests {

class OnboardingWorld : public testing::Test {
protected:
    TempDir dir;
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
    std::shared_ptr<FakeBackend::Record> record = std::make_shared<FakeBackend::Record>();
    platform::Settings settings = [this] {
        platform::Settings s = platform::default_settings();
        s.data_dir = dir.path() / "data";
        s.local_data_dir = dir.path() / "local";
        s.web_domain = "example.test";
        return s;
    }();
    std::unique_ptr<platform::App> app;

    void SetUp() override { rebuild(); }

    // Builds the application anew (for instance after changing the settings).
    void rebuild()
    {
        app = std::make_unique<platform::App>(
            platform::Builder(settings).manage(onboarding::Onboarding([this] { return now; })).build());
    }

    onboarding::Onboarding& offers() const { return app->handle().state<onboarding::Onboarding>(); }

    // Runs the application with the product's run-event handler, started with
    // `urls`; once it is ready, `body` runs on the main loop and the loop ends.
    void run(std::vector<std::string> urls, const std::function<void(platform::AppHandle)>& body = {})
    {
        app->run(
            std::make_unique<FakeBackend>(record),
            [&](platform::AppHandle handle, const platform::RunEvent& event) {
                app::on_run_event(handle, event);
                if (event.kind == platform::RunEvent::Kind::Ready) {
                    if (body)
                        body(handle);
                    handle.exit();
                }
            },
            std::move(urls));
    }

    // The link of the offer the page would see now, if any.
    std::optional<std::string> offered_link() const
    {
        auto offer = offers().pending();
        if (!offer)
            return std::nullopt;
        auto link = offers().link_for(offer->id);
        EXPECT_TRUE(link) << "the pending offer has no link";
        return link ? std::optional<std::string>(*link) : std::nullopt;
    }

    std::vector<std::pair<std::string, std::string>> emitted() const
    {
        std::lock_guard lock(record->mutex);
        return record->emitted;
    }

    std::vector<platform::WindowOp> window_ops() const
    {
        std::lock_guard lock(record->mutex);
        return record->ops;
    }

    void forget_what_was_recorded() const
    {
        std::lock_guard lock(record->mutex);
        record->emitted.clear();
        record->ops.clear();
    }
};

} // namespace tests
