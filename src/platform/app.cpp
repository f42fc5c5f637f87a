#include "platform/app.h"

#include "base/json.h"
#include "platform/paths.h"
#include "platform/single_instance.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <typeindex>
#include <utility>

namespace platform {

namespace detail {

// The shared insides of the application object, behind App and every
// AppHandle; backends reach it only through the AppHandle they are given.
struct AppCore {
    Settings settings;
    std::map<std::type_index, std::shared_ptr<void>> states;
    SetupHook setup;
    InvokeHandler invoke;
    bool trace_ipc = false;
    ClosePolicy close_policy;
    std::function<bool()> start_hidden;
    std::function<bool()> reopen_policy;

    // The backend while the event loop runs; empty before and after, so that
    // a handle kept by a worker thread never reaches a destroyed window.
    std::mutex backend_mutex;
    std::shared_ptr<Backend> backend; // guarded by backend_mutex

    // This process's claim on being the one running instance, while the
    // event loop runs; given up early by a restart into a new process.
    std::mutex instance_mutex;
    std::optional<SingleInstance> instance; // guarded by instance_mutex

    std::shared_ptr<Backend> current_backend()
    {
        std::lock_guard lock(backend_mutex);
        return backend;
    }
};

} // namespace detail

AppHandle::AppHandle(std::shared_ptr<detail::AppCore> core)
    : m_core(std::move(core))
{
}

const Settings& AppHandle::settings() const
{
    return m_core->settings;
}

void* AppHandle::find_state(std::type_index type) const
{
    // Read without a lock, which relies on the map staying unchanged once build() has filled it.
    auto found = m_core->states.find(type);
    return found == m_core->states.end() ? nullptr : found->second.get();
}

void AppHandle::emit(std::string_view event, const Json& payload) const
{
    // Events sent while no window exists (tests, or after the loop ended) have
    // nobody to reach; they are dropped like a page that is not listening.
    if (auto backend = m_core->current_backend())
        backend->emit(event, base::dump_json_lossy(payload));
}

bool AppHandle::window_op(std::string_view label, WindowOp op) const
{
    // The local pointer keeps the backend alive through the call even if run() drops the core's
    // copy meanwhile, and the lock is already released by then.
    auto backend = m_core->current_backend();
    return backend && backend->window_op(label, op);
}

bool AppHandle::copy_text(std::string text) const
{
    auto backend = m_core->current_backend();
    return backend && backend->copy_text(std::move(text));
}

base::Result<Handover> AppHandle::handover() const
{
    auto backend = m_core->current_backend();
    return backend ? backend->handover() : base::Result<Handover>(Handover {});
}

void AppHandle::exit() const
{
    if (auto backend = m_core->current_backend())
        backend->quit();
}

void AppHandle::release_single_instance() const
{
    // Resetting an empty claim does nothing, so a restart may call this early and run() can call
    // it again after the loop.
    std::lock_guard lock(m_core->instance_mutex);
    m_core->instance.reset();
}

base::Result<std::filesystem::path> AppHandle::resource_path(const std::filesystem::path& relative) const
{
    auto dir = TRY(resource_dir(m_core->settings));
    return dir / relative;
}

base::Result<std::filesystem::path> AppHandle::app_data_dir() const
{
    return platform::app_data_dir(m_core->settings);
}

base::Result<std::filesystem::path> AppHandle::local_data_dir() const
{
    return platform::local_data_dir(m_core->settings);
}

Builder::Builder(Settings settings)
    : m_settings(std::move(settings))
{
}

Builder& Builder::setup(SetupHook hook)
{
    m_setup = std::move(hook);
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler)
{
    m_invoke = std::move(handler);
    return *this;
}

Builder& Builder::trace_ipc(bool on)
{
    m_trace_ipc = on;
    return *this;
}

Builder& Builder::close_policy(ClosePolicy policy)
{
    m_close_policy = std::move(policy);
    return *this;
}

Builder& Builder::start_hidden(std::function<bool()> policy)
{
    m_start_hidden = std::move(policy);
    return *this;
}

Builder& Builder::reopen_policy(std::function<bool()> policy)
{
    m_reopen_policy = std::move(policy);
    return *this;
}

App Builder::build()
{
    auto core = std::make_shared<detail::AppCore>();
    core->settings = std::move(m_settings);
    core->states = std::move(m_states);
    core->setup = std::move(m_setup);
    core->invoke = std::move(m_invoke);
    core->trace_ipc = m_trace_ipc;
    core->close_policy = std::move(m_close_policy);
    core->start_hidden = std::move(m_start_hidden);
    core->reopen_policy = std::move(m_reopen_policy);
    return App(std::move(core));
}

App::App(std::shared_ptr<detail::AppCore> core)
    : m_core(std::move(core))
{
}

AppHandle App::handle() const
{
    return AppHandle(m_core);
}

bool App::dispatch(Invoke invoke) const
{
    if (!m_core->invoke)
        return false;
    return m_core->invoke(handle(), std::move(invoke));
}

namespace {

class Host final : public BackendHost {
public:
    Host(const App& app, const detail::AppCore& core, RunEventHandler on_run_event)
        : m_app(app)
        , m_core(core)
        , m_on_run_event(std::move(on_run_event))
    {
    }

    bool dispatch(Invoke invoke) override { return m_app.dispatch(std::move(invoke)); }

    void run_event(const RunEvent& event) override
    {
        if (m_on_run_event)
            m_on_run_event(m_app.handle(), event);
    }

    const Settings& settings() const override { return m_core.settings; }
    bool trace_ipc() const override { return m_core.trace_ipc; }
    bool hide_on_close() override { return m_core.close_policy && m_core.close_policy(); }
    bool start_hidden() override { return m_core.start_hidden && m_core.start_hidden(); }

private:
    const App& m_app;
    const detail::AppCore& m_core;
    RunEventHandler m_on_run_event;
};

} // namespace

int App::run(std::unique_ptr<Backend> backend, RunEventHandler on_run_event, std::vector<std::string> urls)
{
    std::optional<SingleInstance> instance;
    // The claim is made here and kept in the core while the loop runs.
    if (auto local = local_data_dir(m_core->settings)) {
        auto claimed = SingleInstance::claim(*local, urls);
        if (!claimed) {
            // The instance could neither be joined nor set up: keep running
            // without the hand-over rather than refusing to start.
            std::fprintf(stderr, "%s\n", claimed.error().message.c_str());
        } else if (claimed->handed_over()) {
            return 0;
        } else {
            instance = std::move(*claimed);
        }
    }

    std::shared_ptr<Backend> shared(std::move(backend));
    {
        std::lock_guard lock(m_core->backend_mutex);
        m_core->backend = shared;
    }
    Host host(*this, *m_core, std::move(on_run_event));

    if (m_core->setup) {
        if (auto done = m_core->setup(handle()); !done) {
            std::fprintf(stderr, "error while building Tovalk VPN: %s\n", done.error().message.c_str());
            std::lock_guard lock(m_core->backend_mutex);
            m_core->backend.reset();
            return 1;
        }
    }

    // Links the process was started with are its first run event; links that
    // later processes hand over arrive on the main loop the same way.
    if (!urls.empty())
        shared->post([&host, urls] { host.run_event(RunEvent { RunEvent::Kind::OpenUrls, urls }); });
    shared->post([&host] { host.run_event(RunEvent { RunEvent::Kind::Ready, {} }); });
    if (instance) {
        Backend* raw = shared.get();
        auto reopen = [core = m_core.get(), raw, &host] {
            if (!core->reopen_policy || !core->reopen_policy())
                return false;
            raw->post([&host] { host.run_event(RunEvent { RunEvent::Kind::Reopen, {} }); });
            return true;
        };
        instance->listen(
            [raw, &host](std::vector<std::string> handed) {
                raw->post([&host, handed = std::move(handed)] {
                    host.run_event(RunEvent { RunEvent::Kind::OpenUrls, handed });
                });
            },
            reopen);
        std::lock_guard lock(m_core->instance_mutex);
        m_core->instance = std::move(instance);
    }

    int status = shared->run(host);
    // Stop taking links before the exit event, so none arrives after it.
    handle().release_single_instance();
    host.run_event(RunEvent { RunEvent::Kind::Exit, {} });

    std::lock_guard lock(m_core->backend_mutex);
    m_core->backend.reset();
    return status;
}

} // namespace platform
