/*
 * Asks the channel's endpoints for a newer version and records the answer in the shared state.
 * check_update takes the permit, marks the view as checking under the lock, asks the network with
 * the lock released, and locks again to write the outcome, so the view can be read meanwhile. A
 * found update is kept whole in known_update, which the download and the installation rely on
 * later.
 */
#include "updates/check.h"

#include "base/tasks.h"
#include "base/utf8.h"
#include "platform/identity.h"

namespace updates {

namespace {

// Sets "enabled" (and for no or a broken channel the phase and the error)
// from the channel.
void settle_enabled(Inner& inner, const base::Result<std::optional<UpdateChannel>>& read)
{
    // A usable channel leaves the phase and the error alone, so a status call in the middle of a
    // check or a download does not reset them.
    if (read && *read) {
        inner.view.enabled = true;
        return;
    }
    inner.view.enabled = false;
    inner.view.phase = phase::DISABLED;
    if (!read)
        inner.view.error = read.error().message;
}

} // namespace

UpdateView update_status(const platform::AppHandle& app)
{
    auto& updates = app.state<Updates>();
    return updates.with([&](Inner& inner) {
        settle_enabled(inner, channel(app));
        return inner.view;
    });
}

CheckOutcome check_channel(const platform::AppHandle& app, const UpdateChannel& channel, std::stop_token stop)
{
    const platform::updater::CheckOptions options;
    for (const auto& endpoint : channel.endpoints) {
        auto component = platform::updater::EndpointCheck::create(endpoint.href(), options, app.settings());
        // A failed setup ends the whole check, whereas a failed answer below only moves on to the
        // next endpoint.
        if (!component) {
            if (component.error() == platform::updater::BuildFailure::EndpointRefused)
                return CheckFailure { "Канал обновлений недоступен" };
            return CheckFailure { "Не удалось подготовить проверку обновлений" };
        }
        // The answer has two layers: an error means the next endpoint is tried, an empty value
        // means there is no newer version and ends the search, and a filled one is the update.
        auto answer = component->check(platform::VERSION, stop);
        if (!answer)
            continue;
        if (!*answer)
            return NoUpdate {};
        // An update with an unacceptable download address counts as a failed answer: if the first
        // of two endpoints offers an http address, the second is still asked.
        const auto url = base::Url::parse((*answer)->download_url);
        if (!url || !secure_url(*url))
            continue;
        return std::move(**answer);
    }
    return CheckFailure { "Не удалось проверить обновления. Попробуйте позже." };
}

base::Result<UpdateView> check_update(const platform::AppHandle& app)
{
    auto& updates = app.state<Updates>();
    auto permit = Permit::try_take(updates);
    if (!permit)
        return base::fail(base::ErrorKind::busy, std::string(BUSY_MESSAGE));

    const auto read = channel(app);
    if (!read)
        return std::unexpected(std::move(read).error());
    if (!*read)
        return update_status(app);

    NetworkFlight flight(updates);
    // The look at the package and the switch to checking share one hold of the lock. A held
    // package must keep its known_update, because the installation verifies it against that
    // signature and version; a new check could replace them.
    const bool holds_package = updates.with([&](Inner& inner) {
        if (inner.package)
            return true;
        inner.view.enabled = true;
        inner.view.phase = phase::CHECKING;
        inner.view.error.reset();
        return false;
    });
    if (holds_package)
        return updates.with([](Inner& inner) { return inner.view; });

    CheckOutcome outcome = check_channel(app, **read, base::this_task_stop_token());

    UpdateView view = updates.with([&](Inner& inner) {
        if (auto* failure = std::get_if<CheckFailure>(&outcome)) {
            // The version, notes and known_update of an earlier check stay, so an update found
            // before can still be downloaded after a failed check.
            inner.view.phase = resting_phase(inner);
            inner.view.error = failure->message;
        } else if (std::holds_alternative<NoUpdate>(outcome)) {
            inner.view.version.reset();
            inner.view.notes.reset();
            inner.view.phase = phase::CURRENT;
            // Without this a later download would fetch an update the channel no longer offers.
            inner.known_update.reset();
        } else {
            auto& update = std::get<platform::updater::Update>(outcome);
            inner.view.version = update.version;
            inner.view.notes.reset();
            // Only the view's copy is cut: of 4500 characters it shows the first 4000, while
            // known_update keeps them all.
            if (update.notes)
                inner.view.notes = std::string(base::utf8_prefix(*update.notes, MAX_NOTES_CHARACTERS));
            inner.view.phase = phase::AVAILABLE;
            // Moved last, since the lines above still read the version and notes from it.
            inner.known_update = std::move(update);
        }
        return inner.view;
    });
    flight.end();
    return view;
}

} // namespace updates
