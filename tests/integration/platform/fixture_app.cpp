// A small application on the real platform layer with a few fake commands, so
// that the dev host and the single-instance hand-over can be tested without
// the product's own commands.
//
//   platform_fixture_app --dev-host [--port N] [--dev-profile FILE] [--trace-ipc] [URL...]
//   platform_fixture_app --window [--dev-profile FILE] [--trace-ipc] [URL...]
//
// Commands:
//   echo        inline: answers its arguments
//   echo_later  answers its arguments from another thread after a short wait
//   greet       needs "name" (string); answers {"zeta": 1, "alpha": name} in that order
//   fail        answers the message "Проверочный сбой"
//   drop        takes the call and never answers
//   record      counts its calls; count answers the number
//   emit        sends the event "test-event" with its arguments as payload
//   run_events  the run events so far, e.g. [["open-urls", "a", "b"], ["ready"]]
//   get_subscription  the empty summary, so that the product's page, shown in
//               the window, gets an answer to its first call
// On exit it writes "exit" to DATA_DIR/exit-event.

#include "platform/app.h"
#include "platform/devhost/devhost.h"
#include "platform/paths.h"
#include "platform/window.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Recorder {
    std::mutex mutex;
    std::vector<platform::Json> events; // guarded by mutex
    int records = 0; // guarded by mutex
    std::vector<std::jthread> workers; // guarded by mutex
};

bool handle(platform::AppHandle app, platform::Invoke call)
{
    auto& recorder = *app.state<std::shared_ptr<Recorder>>();
    const std::string& name = call.command;
    if (name == "echo") {
        call.responder.resolve(call.args);
    } else if (name == "echo_later") {
        std::lock_guard lock(recorder.mutex);
        recorder.workers.emplace_back([call = std::move(call)] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            call.responder.resolve(call.args);
        });
    } else if (name == "greet") {
        if (!call.args.contains("name") || !call.args["name"].is_string()) {
            call.responder.reject(platform::argument_error(name, "name", "string"));
            return true;
        }
        platform::OrderedJson answer;
        answer["zeta"] = 1;
        answer["alpha"] = call.args["name"];
        call.responder.resolve(answer);
    } else if (name == "fail") {
        call.responder.reject("Проверочный сбой");
    } else if (name == "drop") {
        // The responder goes away unanswered.
    } else if (name == "record") {
        std::lock_guard lock(recorder.mutex);
        ++recorder.records;
        call.responder.resolve(platform::Json(recorder.records));
    } else if (name == "count") {
        std::lock_guard lock(recorder.mutex);
        call.responder.resolve(platform::Json(recorder.records));
    } else if (name == "emit") {
        app.emit("test-event", call.args);
        call.responder.resolve(platform::Json(nullptr));
    } else if (name == "get_subscription") {
        call.responder.resolve(
            platform::Json::parse(R"({"configured":false,"skippedServers":0,"servers":[],"selectedServerId":null})"));
    } else if (name == "run_events") {
        std::lock_guard lock(recorder.mutex);
        call.responder.resolve(platform::Json(recorder.events));
    } else {
        return false;
    }
    return true;
}

void on_run_event(platform::AppHandle app, const platform::RunEvent& event)
{
    auto& recorder = *app.state<std::shared_ptr<Recorder>>();
    platform::Json entry = platform::Json::array();
    switch (event.kind) {
    case platform::RunEvent::Kind::Ready:
        entry.push_back("ready");
        break;
    case platform::RunEvent::Kind::OpenUrls:
        entry.push_back("open-urls");
        for (const auto& url : event.urls)
            entry.push_back(url);
        break;
    case platform::RunEvent::Kind::Reopen:
        entry.push_back("reopen");
        break;
    case platform::RunEvent::Kind::Exit:
        entry.push_back("exit");
        if (auto dir = app.app_data_dir()) {
            std::filesystem::create_directories(*dir);
            std::ofstream(*dir / "exit-event") << "exit";
        }
        break;
    }
    std::lock_guard lock(recorder.mutex);
    recorder.events.push_back(std::move(entry));
}

} // namespace

int main(int argc, char** argv)
{
    platform::Settings settings = platform::default_settings();
    std::optional<uint16_t> port;
    std::vector<std::string> urls;
    bool window = false;
    bool trace = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--dev-host") {
            continue;
        } else if (arg == "--window") {
            window = true;
        } else if (arg == "--trace-ipc") {
            trace = true;
        } else if (arg == "--port" && i + 1 < argc) {
            port = static_cast<uint16_t>(std::stoi(argv[++i]));
        } else if (arg == "--dev-profile" && i + 1 < argc) {
            auto loaded = platform::load_dev_profile(argv[++i]);
            if (!loaded) {
                std::fprintf(stderr, "%s\n", loaded.error().message.c_str());
                return 2;
            }
            settings = std::move(*loaded);
        } else {
            urls.emplace_back(arg);
        }
    }
    auto app = platform::Builder(std::move(settings))
                   .manage(std::make_shared<Recorder>())
                   .invoke_handler(handle)
                   .trace_ipc(trace)
                   .build();
    auto made = window ? platform::create_window_backend(platform::WindowConfig {})
                       : platform::create_devhost_backend({ port });
    if (!made) {
        std::fprintf(stderr, "%s\n", made.error().message.c_str());
        return 2;
    }
    std::unique_ptr<platform::Backend> backend = std::move(*made);
    return app.run(std::move(backend), on_run_event, std::move(urls));
}
