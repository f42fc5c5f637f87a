#include "app/run.h"

#include "app/commands.h"
#include "app/options.h"
#include "app/preferences.h"
#include "app/status_icon_slot.h"
#include "connection/watchdog.h"
#include "node_checks/runs.h"
#include "onboarding/offer_store.h"
#include "onboarding/onboarding.h"
#include "platform/app.h"
#include "platform/assets.h"
#include "platform/devhost/devhost.h"
#include "platform/paths.h"
#include "platform/update_install.h"
#include "platform/update_restart.h"
#include "platform/window.h"
#include "platform/window_config.h"
#include "updates/state.h"

#include <fmt/format.h>

#include <cstdio>
#include <pthread.h>

namespace app {

namespace {

// What the application is built from: the window and a page to show in it.
struct Context {
    platform::WindowConfig window;
};

base::Result<Context> generate_context()
{
    bool has_page = false;
    for (const auto& asset : platform::embedded_assets())
        has_page = has_page || asset.path == "/index.html";
    if (!has_page)
        return base::fail(
            base::ErrorKind::internal, "the page was not embedded into this build (index.html is missing)");
    return Context { platform::WindowConfig {} };
}

// The context is built on a thread of its own with an 8 MiB stack, as the
// generated configuration can be deep; the caller waits for it.
base::Result<Context> generate_context_on_big_stack()
{
    struct Job {
        base::Result<Context> result = base::fail(base::ErrorKind::internal, "not run");
    } job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
    pthread_t thread;
    int started = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            static_cast<Job*>(data)->result = generate_context();
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (started != 0)
        return base::fail(base::ErrorKind::system, "could not start the configuration thread");
    pthread_join(thread, nullptr);
    return std::move(job.result);
}

// Starts the health watchdog and nothing else: neither the stored
// subscription nor the controller is touched at start-up.
base::Result<void> setup(platform::AppHandle app)
{
    connection::start_health_watchdog(std::move(app));
    return {};
}

} // namespace

void on_run_event(platform::AppHandle app, const platform::RunEvent& event)
{
    if (event.kind == platform::RunEvent::Kind::OpenUrls) {
        for (const auto& url : event.urls)
            onboarding::receive(app, url);
    }
    if (event.kind == platform::RunEvent::Kind::Reopen)
        on_status_icon_event(app, platform::StatusIconEvent::Open);
    if (event.kind == platform::RunEvent::Kind::Exit)
        node_checks::shutdown();
}

int run(const std::vector<std::string>& args)
{
    auto options = parse_options(args);
    if (!options) {
        std::fprintf(stderr, "tovalk-vpn: %s\n", options.error().message.c_str());
        return 2;
    }
    auto settings = options->dev_profile ? platform::load_dev_profile(*options->dev_profile)
                                         : base::Result<platform::Settings>(platform::default_settings());
    if (!settings) {
        std::fprintf(stderr, "tovalk-vpn: %s\n", settings.error().message.c_str());
        return 2;
    }

    // An update that a crash or a failed rename cut short is finished first:
    // the old bundle comes back to its path if it was still set aside.
    if (const auto bundle = platform::updater::installed_bundle(*settings)) {
        if (auto recovered = platform::updater::recover_interrupted_install(*bundle); !recovered)
            std::fprintf(stderr, "tovalk-vpn: %s\n", recovered.error().message.c_str());
    }

    auto data_dir = platform::app_data_dir(*settings);
    platform::Builder builder(std::move(*settings));
    // The updater remembers the options this process was started with, for
    // the restart after an update; the links were handled here already.
    builder.manage(platform::updater::Component { options->options_only });
    builder.manage(updates::Updates {});
    builder.manage(onboarding::Onboarding {});
    // The desktop choices are read before anything runs: closing the window
    // and a start at login depend on them.
    PreferenceStore preferences = PreferenceStore::load(data_dir ? *data_dir : std::filesystem::path());
    StatusIconSlot status_icon;
    builder.manage(preferences);
    builder.manage(status_icon);
    // Closing hides the window only while an icon can bring it back;
    // without a tray everything is as it always was.
    builder.close_policy(
        [preferences, status_icon] { return preferences.get().keep_in_tray && status_icon.visible(); });
    builder.start_hidden([hidden = options->hidden, status_icon] { return hidden && status_icon.visible(); });
    // While the icon keeps the application at hand, starting it again shows
    // the window that may be hidden; without a tray a second start is as before.
    builder.reopen_policy([status_icon] { return status_icon.visible(); });
    builder.setup([status_icon](platform::AppHandle app) mutable {
        // The icon comes up with the application, after the single-instance
        // claim: a process that only hands links over never shows one.
        status_icon.start(app);
        return setup(std::move(app));
    });
    builder.invoke_handler(dispatch).trace_ipc(options->trace_ipc);

    auto context = generate_context_on_big_stack();
    if (!context) {
        std::fprintf(
            stderr, "tovalk-vpn: failed to build the application context: %s\n", context.error().message.c_str());
        return 101;
    }

    context->window.automation = options->automation;
    auto made = options->dev_host ? platform::create_devhost_backend({ options->port, options->dev_host_handover })
                                  : platform::create_window_backend(context->window);
    if (!made) {
        std::fprintf(stderr, "tovalk-vpn: %s\n", made.error().message.c_str());
        return 2;
    }
    std::unique_ptr<platform::Backend> backend = std::move(*made);
    if (!backend) {
        std::fprintf(stderr, "error while building Tovalk VPN\n");
        return 1;
    }
    platform::App application = builder.build();
    int status = application.run(std::move(backend), on_run_event, options->urls);
    // The icon holds the application's handle; it goes first.
    status_icon.stop();
    return status;
}

} // namespace app
