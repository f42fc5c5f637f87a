#pragma once

// The GLib main loop both backends run on the main thread, with a post()
// that is safe from any thread and harmless after the loop has ended.

#include <glib.h>

#include <functional>
#include <memory>

namespace platform {

class MainLoop {
public:
    MainLoop();
    ~MainLoop();
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    // Runs on the calling thread until quit(), SIGINT or SIGTERM; returns at
    // once when quit() came first. The signals end the loop like quit(), so
    // that the exit run event still runs.
    void run();
    // Safe from any thread and from inside a posted function.
    void quit();
    // Runs `work` on the loop's thread soon, in posting order. Work still
    // pending at quit(), or posted after it, is dropped without running: it
    // may refer to objects that no longer exist.
    void post(std::function<void()> work);

    // A copyable post() that stays safe after the MainLoop itself is gone:
    // for answers that worker threads deliver whenever they finish.
    class Poster {
    public:
        void operator()(std::function<void()> work) const;

    private:
        friend class MainLoop;
        explicit Poster(std::shared_ptr<void> shared)
            : m_shared(std::move(shared))
        {
        }
        std::shared_ptr<void> m_shared;
    };
    Poster poster() const;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    static void post_to(const std::shared_ptr<Shared>& shared, std::function<void()> work);
};

} // namespace platform
