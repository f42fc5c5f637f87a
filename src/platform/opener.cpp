#include "platform/opener.h"

#include "base/process.h"

#include <glib.h>

#include <chrono>
#include <thread>

namespace platform {

namespace {

// How long the caller waits for the opener's verdict. Openers hand the page
// to a browser and end within a few hundred milliseconds; the wait keeps an
// inline command short even when one does not.
constexpr auto verdict_wait = std::chrono::milliseconds(1500);
constexpr auto poll_interval = std::chrono::milliseconds(10);

// Collects an opener that outlived the wait, so that it leaves no zombie.
void reap_later(base::Child child)
{
    auto* held = new base::Child(std::move(child));
    g_timeout_add_seconds_full(
        G_PRIORITY_LOW, 1,
        [](gpointer data) -> gboolean {
            auto ended = static_cast<base::Child*>(data)->try_wait();
            return (!ended || *ended) ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
        },
        held, [](gpointer data) { delete static_cast<base::Child*>(data); });
}

} // namespace

base::Result<void> open_url(const Settings& settings, std::string_view url)
{
    // An argument starting with "-" would be read as an option of the opener.
    if (url.empty() || url.front() == '-')
        return base::fail("Недопустимый адрес страницы");
    base::ProcessOptions options;
    options.executable = settings.tools.open.string();
    options.args = { std::string(url) };
    options.stdout_mode = base::OutputMode::Discard;
    options.stderr_mode = base::OutputMode::Discard;
    TRY_ASSIGN(auto child, base::Child::spawn(options));

    auto deadline = std::chrono::steady_clock::now() + verdict_wait;
    while (std::chrono::steady_clock::now() < deadline) {
        TRY_ASSIGN(auto ended, child.try_wait());
        if (ended) {
            if (ended->success())
                return {};
            if (ended->code)
                return base::fail("программа завершилась с кодом " + std::to_string(*ended->code));
            return base::fail("программа остановлена сигналом " + std::to_string(ended->signal.value_or(0)));
        }
        std::this_thread::sleep_for(poll_interval);
    }
    reap_later(std::move(child));
    return {};
}

} // namespace platform
