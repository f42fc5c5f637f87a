#include "updates/install.h"

#include "base/tasks.h"
#include "base/wait_for_job.h"
#include "connection/start_stop.h"
#include "connection/update_reconnect.h"
#include "controller/operation_guard.h"
#include "platform/update_install.h"
#include "platform/update_restart.h"
#include "updates/channel.h"

namespace updates {

namespace {

void back_to_ready(Updates& updates, const std::string& message)
{
    updates.with([&](Inner& inner) {
        inner.view.phase = phase::READY;
        inner.view.error = message;
    });
}

} // namespace

base::Result<void> install_after_cleanup(
    const platform::AppHandle& app, const Package& package, std::string_view version)
{
    const connection::Teardown teardown = TRY(connection::prepare_update(app));
    const auto bundle = platform::updater::installed_bundle(app.settings());
    const platform::updater::InstallOptions options { {}, app.settings().updater.unpack_limits };
    if (!bundle || !platform::updater::install(package->view(), *bundle, options))
        return base::fail(base::ErrorKind::system, std::string(INSTALL_FAILED_MESSAGE));
    // The session the preparation took down comes back in the new version.
    // Without the record the update still goes on: the VPN then stays off.
    const bool reconnect = teardown == connection::Teardown::SessionStopped
        && connection::write_reconnect_record(app, connection::reconnect_record(app, version)).has_value();
    if (!platform::updater::restart(app, *bundle)) {
        if (reconnect)
            connection::remove_reconnect_record(app);
        return base::fail(base::ErrorKind::system, std::string(INSTALL_FAILED_MESSAGE));
    }
    return {};
}

base::Result<void> install_update(const platform::AppHandle& app)
{
    auto& updates = app.state<Updates>();
    auto permit = Permit::try_take(updates);
    if (!permit)
        return base::fail(base::ErrorKind::busy, std::string(BUSY_MESSAGE));

    auto [known, package] = updates.with([](Inner& inner) { return std::pair(inner.known_update, inner.package); });
    if (!known || !package)
        return base::fail(base::ErrorKind::not_found, "Сначала скачайте и проверьте обновление");
    const auto read = TRY(channel(app));
    if (!read)
        return base::fail(base::ErrorKind::unsupported, std::string(NOT_YET_MESSAGE));
    TRY(verify(package->view(), known->signature, read->pubkey, known->version));

    // Waits, without a message, until the running connection operation ends.
    base::FifoLock guard = controller::operation_guard();
    updates.with([](Inner& inner) {
        inner.view.phase = phase::INSTALLING;
        inner.view.error.reset();
    });

    // The permit and the guard move into the worker, which releases them when
    // it is done, so nothing else starts while the bundle is being replaced.
    struct Held {
        Permit permit;
        base::FifoLock guard;
    };
    auto held = std::make_shared<Held>(Held { std::move(*permit), std::move(guard) });
    permit.reset();
    auto finished
        = base::run_on_blocking_pool([app, held = std::move(held), package, version = known->version]() mutable {
              std::optional<base::Result<void>> outcome;
              try {
                  outcome = install_after_cleanup(app, package, version);
                  if (!*outcome)
                      back_to_ready(app.state<Updates>(), outcome->error().message);
              } catch (...) {
                  // The worker dies without a result; the command reports that.
              }
              // Released before the command learns the result.
              held.reset();
              return outcome;
          });

    base::Result<void> outcome = base::fail(base::ErrorKind::internal, "Не удалось завершить установку");
    if (finished && *finished)
        outcome = std::move(**finished);
    if (!outcome)
        back_to_ready(updates, outcome.error().message);
    return outcome;
}

} // namespace updates
