#include "platform/opener.h"

#include "base/orphan_reaper.h"
#include "base/process.h"

#include <chrono>
#include <thread>

namespace platform {

namespace {

// How long the caller waits for the opener's verdict. Openers hand the page
// to a browser and end within a few hundred milliseconds; the wait keeps an
// inline command short even when one does not.
constexpr auto verdict_wait = std::chrono::milliseconds(1500);
constexpr auto poll_interval = std::chrono::milliseconds(10);

} // namespace

base::Result<void> open_url(const Settings& settings, std::string_view url)
{
    // An argument starting with "-" would be read as an option of the opener.
    if (url.empty() || url.front() == '-')
        return base::fail(base::ErrorKind::damaged, "Недопустимый адрес страницы");
    base::ProcessOptions options;
    options.executable = settings.tools.open.string();
    options.args = { std::string(url) };
    options.stdout_mode = base::OutputMode::Discard;
    options.stderr_mode = base::OutputMode::Discard;
    auto child = TRY(base::Child::spawn(options));

    auto deadline = std::chrono::steady_clock::now() + verdict_wait;
    while (std::chrono::steady_clock::now() < deadline) {
        auto ended = TRY(child.try_wait());
        if (ended) {
            if (ended->success())
                return {};
            if (ended->code)
                return base::fail(
                    base::ErrorKind::system, "программа завершилась с кодом " + std::to_string(*ended->code));
            return base::fail(
                base::ErrorKind::system, "программа остановлена сигналом " + std::to_string(ended->signal.value_or(0)));
        }
        std::this_thread::sleep_for(poll_interval);
    }
    // Collected once it ends, so that it leaves no zombie; no event loop is
    // needed for that, whichever the platform runs.
    base::reap_when_ended(std::move(child));
    return {};
}

} // namespace platform
