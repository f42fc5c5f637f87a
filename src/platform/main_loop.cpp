#include "platform/main_loop.h"

#include <glib-unix.h>

#include <csignal>
#include <mutex>

namespace platform {

struct MainLoop::Shared {
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::mutex mutex;
    bool closed = false; // guarded by mutex
    bool quitting = false; // guarded by mutex; work stops running from here on
    guint sigint = 0;
    guint sigterm = 0;

    ~Shared()
    {
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }
};

namespace {

struct Posted {
    std::shared_ptr<void> keep_alive;
    std::function<void()> work;
};

} // namespace

MainLoop::MainLoop()
    : m_shared(std::make_shared<Shared>())
{
    // The default context: GTK, WebKit and libsoup all dispatch there.
    m_shared->context = g_main_context_ref(g_main_context_default());
    m_shared->loop = g_main_loop_new(m_shared->context, FALSE);
    // Installed now rather than in run(): a backend announces itself (the dev
    // host prints its address) before its loop runs, and a SIGTERM sent right
    // after that must still end the loop cleanly instead of killing us.
    auto on_signal = [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_CONTINUE;
    };
    m_shared->sigint = g_unix_signal_add(SIGINT, on_signal, m_shared->loop);
    m_shared->sigterm = g_unix_signal_add(SIGTERM, on_signal, m_shared->loop);
}

MainLoop::~MainLoop()
{
    g_source_remove(m_shared->sigint);
    g_source_remove(m_shared->sigterm);
    std::lock_guard lock(m_shared->mutex);
    m_shared->closed = true;
}

void MainLoop::run()
{
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->quitting || m_shared->closed)
            return;
    }
    g_main_loop_run(m_shared->loop);
    std::lock_guard lock(m_shared->mutex);
    m_shared->closed = true;
}

void MainLoop::quit()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->quitting = true;
    }
    g_main_loop_quit(m_shared->loop);
}

void MainLoop::post(std::function<void()> work)
{
    post_to(m_shared, std::move(work));
}

MainLoop::Poster MainLoop::poster() const
{
    return Poster(m_shared);
}

void MainLoop::Poster::operator()(std::function<void()> work) const
{
    post_to(std::static_pointer_cast<MainLoop::Shared>(m_shared), std::move(work));
}

void MainLoop::post_to(const std::shared_ptr<Shared>& shared, std::function<void()> work)
{
    {
        std::lock_guard lock(shared->mutex);
        if (shared->closed)
            return; // `work` is destroyed here, on the caller's thread
    }
    auto* posted = new Posted { shared, std::move(work) };
    GSource* source = g_idle_source_new();
    // Default priority, not idle: answers must not wait behind a busy loop.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* item = static_cast<Posted*>(data);
            auto* state = static_cast<Shared*>(item->keep_alive.get());
            bool closed;
            {
                std::lock_guard lock(state->mutex);
                closed = state->closed || state->quitting;
            }
            if (!closed)
                item->work();
            return G_SOURCE_REMOVE;
        },
        posted, [](gpointer data) { delete static_cast<Posted*>(data); });
    g_source_attach(source, shared->context);
    g_source_unref(source);
}

} // namespace platform
