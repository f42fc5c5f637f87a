#pragma once

// Our small web-view application framework: an application object with managed
// state, a set-up hook, command dispatch with JSON arguments and exactly one
// answer per call, one way to send events to the page, run events, window
// operations by label and folder resolution. The window itself lives in a
// backend (gtk/ or devhost/), chosen when the application is built.

#include "base/result.h"
#include "base/unique_fd.h"
#include "platform/settings.h"

#include <nlohmann/json.hpp>

#include <any>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace platform {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// One reply to one command call. `body` is JSON text: the result on success,
// a JSON string holding the message otherwise.
struct Reply {
    enum class Kind { Ok, Error };
    Kind kind;
    std::string body;
};

// Answers one command call exactly once, from any thread. Later answers are
// ignored; a responder dropped without answering answers with an error so the
// page never waits forever.
class Responder {
public:
    using Sink = std::function<void(Reply)>;
    explicit Responder(Sink sink);

    void resolve(const OrderedJson& value) const;
    void resolve(const Json& value) const;
    void reject(std::string_view message) const;
    bool answered() const;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

struct Invoke {
    std::string command;
    Json args; // always an object
    Responder responder;
};

struct RunEvent {
    // Reopen: the application was started again, without links, and this
    // instance took the start (Builder::reopen_policy): it shows itself.
    enum class Kind { Ready, Exit, OpenUrls, Reopen };
    Kind kind;
    std::vector<std::string> urls; // OpenUrls only, in the order given
};

enum class WindowOp { Unminimize, Show, SetFocus };

// The framework's own text for a missing or mistyped argument.
std::string argument_error(std::string_view command, std::string_view key, std::string_view expected_type);
// The framework's own text for a command name nobody handles.
std::string unknown_command_error(std::string_view command);
// The framework's own text for a call whose body is not a JSON object.
std::string malformed_call_error(std::string_view command);
// The framework's own text for a call whose responder was dropped unanswered.
std::string dropped_call_error();

class Backend;
class AppHandle;

// What a backend passes to the process that replaces this one at a restart:
// arguments to add, and the descriptors they speak of (the new process
// receives them as 3, 4, … in this order).
struct Handover {
    std::vector<std::string> arguments;
    std::vector<base::UniqueFd> descriptors;
};

using InvokeHandler = std::function<bool(AppHandle, Invoke)>;
using SetupHook = std::function<base::Result<void>(AppHandle)>;
using RunEventHandler = std::function<void(AppHandle, const RunEvent&)>;
// Asked on the main thread when the user closes the window: true hides it
// and keeps the application running, false ends it as usual.
using ClosePolicy = std::function<bool()>;

namespace detail {
struct AppCore;
}

// A cheap, copyable handle to the running application.
class AppHandle {
public:
    explicit AppHandle(std::shared_ptr<detail::AppCore> core);

    const Settings& settings() const;

    // Managed state by type. Asking for a type that was never registered is a bug.
    template <class T> T& state() const
    {
        T* found = static_cast<T*>(find_state(typeid(T)));
        if (!found) {
            std::fprintf(stderr, "state of type %s was never registered with the application\n", typeid(T).name());
            std::abort();
        }
        return *found;
    }

    // Sends an event to the page. Safe from any thread.
    void emit(std::string_view event, const Json& payload) const;
    // Window operations by label; false when no window has that label.
    bool window_op(std::string_view label, WindowOp op) const;
    // Asks the event loop to end (the exit run event follows).
    void exit() const;
    // Stops being the running instance: later links are no longer taken, and
    // a process started from now on becomes the instance itself. Called
    // before a restart starts the new process.
    void release_single_instance() const;
    // Puts `text` on the platform's clipboard through the window; false when
    // there is no window that can (the dev host leaves it to the browser).
    bool copy_text(std::string text) const;
    // What the running backend passes on at a restart (nothing for most).
    [[nodiscard]] base::Result<Handover> handover() const;

    // "resources/macos/..." and the like resolved against the resource folder.
    base::Result<std::filesystem::path> resource_path(const std::filesystem::path& relative) const;
    base::Result<std::filesystem::path> app_data_dir() const;
    base::Result<std::filesystem::path> local_data_dir() const;

private:
    void* find_state(std::type_index type) const;
    std::shared_ptr<detail::AppCore> m_core;
};

class App;

class Builder {
public:
    explicit Builder(Settings settings);

    template <class T> Builder& manage(T value)
    {
        m_states.emplace(std::type_index(typeid(T)), std::make_shared<T>(std::move(value)));
        return *this;
    }
    Builder& setup(SetupHook hook);
    Builder& invoke_handler(InvokeHandler handler);
    // Diagnostics: one line on standard error per answered command call
    // ("ipc: COMMAND STATUS"), so that tests can see the page talk to us.
    Builder& trace_ipc(bool on);
    // Without a policy, closing the window ends the application.
    Builder& close_policy(ClosePolicy policy);
    // Asked once, after the set-up hook: true opens the window hidden.
    Builder& start_hidden(std::function<bool()> policy);
    // Asked on a worker thread when the application is started again without
    // links: true takes the start (a Reopen run event follows, and the new
    // process ends); without a policy, or false, the new process runs beside.
    Builder& reopen_policy(std::function<bool()> policy);

    // Builds the application without a window: commands can be dispatched
    // through the returned App (tests do exactly that) before run() gives it
    // a backend.
    App build();

private:
    Settings m_settings;
    std::map<std::type_index, std::shared_ptr<void>> m_states;
    SetupHook m_setup;
    InvokeHandler m_invoke;
    bool m_trace_ipc = false;
    ClosePolicy m_close_policy;
    std::function<bool()> m_start_hidden;
    std::function<bool()> m_reopen_policy;
};

class App {
public:
    AppHandle handle() const;
    // Hands one call to the invoke handler; false when nobody handles the name.
    bool dispatch(Invoke invoke) const;
    // Runs the set-up hook, then the event loop on the calling thread with
    // `backend` until it ends. Returns the process exit status.
    //
    // `urls` are the links the process was started with. When another
    // instance with the same local data folder is running they are handed to
    // it and run() returns 0 at once without opening anything; otherwise this
    // process becomes the instance and delivers them as its first run event.
    int run(std::unique_ptr<Backend> backend, RunEventHandler on_run_event, std::vector<std::string> urls = {});

private:
    friend class Builder;
    explicit App(std::shared_ptr<detail::AppCore> core);
    std::shared_ptr<detail::AppCore> m_core;
};

// What a backend calls back into. All calls happen on the backend's main thread.
class BackendHost {
public:
    virtual ~BackendHost() = default;
    // Hands a call to the application; false when no command has that name
    // (the backend then answers with unknown_command_error itself).
    virtual bool dispatch(Invoke invoke) = 0;
    virtual void run_event(const RunEvent& event) = 0;
    virtual const Settings& settings() const = 0;
    virtual bool trace_ipc() const = 0;
    // Whether closing the window only hides it (see ClosePolicy).
    virtual bool hide_on_close() { return false; }
    // Whether the window opens hidden (see Builder::start_hidden).
    virtual bool start_hidden() { return false; }
};

// One per platform. emit, window_op, post and quit are safe from any thread.
class Backend {
public:
    virtual ~Backend() = default;
    // Runs the event loop until quit(); returns the exit status.
    virtual int run(BackendHost& host) = 0;
    virtual void emit(std::string_view event, const std::string& payload_json) = 0;
    virtual bool window_op(std::string_view label, WindowOp op) = 0;
    // Runs `work` on the main thread soon.
    virtual void post(std::function<void()> work) = 0;
    // Puts `text` on the platform's clipboard; false when this backend has none.
    virtual bool copy_text(std::string) { return false; }
    // What the process that replaces this one at a restart needs from this
    // backend. Safe from any thread.
    virtual base::Result<Handover> handover() { return Handover {}; }
    virtual void quit() = 0;
};

} // namespace platform
