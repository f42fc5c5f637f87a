/*
 * Fetches the package of the known update into memory and keeps it only if its signature checks
 * out. download_update first settles the permit, channel, update and address, and only then resets
 * the view and publishes a cancel signal; after that the result goes through record_outcome into
 * the view. receive_package enforces the size limit and reports progress chunk by chunk.
 * cancel_update takes no permit, so it can reach the signal while the download holds it.
 */
#include "updates/download.h"

#include "platform/identity.h"
#include "updates/channel.h"

#include <fmt/format.h>

namespace updates {

namespace {

using namespace std::chrono_literals;
namespace http = platform::http;

const std::string NOT_DOWNLOADED = "Не удалось скачать обновление";
const std::string TOO_LARGE = "Пакет обновления слишком большой";

http::ClientOptions download_options()
{
    http::ClientOptions options;
    options.connect_timeout = 8s;
    options.total_timeout = 300s;
    // secure_url has passed only the address being requested; following a redirect could lead to
    // one it has never seen.
    options.redirects = http::RedirectPolicy::none();
    options.user_agent = fmt::format("TovalkVPN-Updater/{}", platform::VERSION);
    return options;
}

// Records how a download ended; see download_update.
UpdateView record_outcome(Updates& updates, const std::shared_ptr<CancelSignal>& signal, base::Result<Package> outcome)
{
    // cancel_update sends under this same lock. A cancel therefore either comes first and wins,
    // even over a package already verified, or comes later, finds no signal and changes nothing.
    return updates.with([&](Inner& inner) {
        // The signal stays ours unless something else already took it away.
        bool cancelled = signal->value();
        // Compared by pointer, so that only this download's own signal is removed.
        if (inner.download_cancel == signal)
            inner.download_cancel.reset();
        if (cancelled) {
            // A cancel was asked for, so it leaves no error, and the update stays available for
            // another try.
            inner.view.phase = phase::AVAILABLE;
            inner.package.reset();
            inner.view.error.reset();
        } else if (outcome) {
            inner.package = std::move(*outcome);
            inner.view.phase = phase::READY;
        } else {
            inner.view.phase = phase::AVAILABLE;
            inner.package.reset();
            inner.view.error = outcome.error().message;
        }
        return inner.view;
    });
}

} // namespace

base::Result<PackageBytes> receive_package(
    const http::Client& client, std::string_view url, std::uint64_t limit, Updates& updates, std::stop_token cancel)
{
    PackageBytes bytes;
    std::optional<std::uint64_t> announced;
    bool out_of_memory = false;
    http::Receiver receiver;
    receiver.on_head = [&](const http::Head& head) -> http::Outcome<http::Next> {
        if (head.status < 200 || head.status > 299)
            return std::unexpected(http::Failure { http::FailureKind::Status, "", head.status });
        // Ends an oversized download before its body is taken. The length may be absent, so the
        // chunks are measured as well.
        if (head.content_length && *head.content_length > limit)
            return std::unexpected(http::Failure { http::FailureKind::TooLarge, "", 0 });
        announced = head.content_length;
        return http::Next::Continue;
    };
    receiver.on_chunk = [&](std::span<const char> chunk) -> http::Outcome<http::Next> {
        // A cancel that arrives with data wins over it.
        if (cancel.stop_requested())
            return std::unexpected(http::Failure { http::FailureKind::Cancelled, "", 0 });
        // bytes.size() never exceeds the limit, because each chunk passes this test before it is
        // added, so the subtraction cannot wrap. With a limit of 100 and 90 bytes held, a chunk of
        // 10 still fits and one of 11 is refused.
        if (chunk.size() > limit - bytes.size())
            return std::unexpected(http::Failure { http::FailureKind::TooLarge, "", 0 });
        if (!bytes.append(chunk)) {
            // Running out of memory and a broken connection both end as Interrupted; this flag
            // lets the code after the request choose the right message.
            out_of_memory = true;
            return std::unexpected(http::Failure { http::FailureKind::Interrupted, "", 0 });
        }
        // The lock is held for two assignments only, so status and cancel calls get their turn
        // between chunks. Without an announced length the total stays empty.
        updates.with([&](Inner& inner) {
            inner.view.received = bytes.size();
            inner.view.total = announced;
        });
        return http::Next::Continue;
    };

    const auto head = client.get(url, receiver, cancel);
    if (!head) {
        // Refusals made by the two callbacks come back here as the error of get, beside the
        // client's own failures.
        switch (head.error().kind) {
        case http::FailureKind::TooLarge:
            return base::fail(base::ErrorKind::damaged, TOO_LARGE, head.error().detail);
        case http::FailureKind::Interrupted:
            return base::fail(base::ErrorKind::system,
                out_of_memory ? TOO_LARGE : "Загрузка прервалась. Попробуйте ещё раз.", head.error().detail);
        case http::FailureKind::Cancelled:
            return base::fail(base::ErrorKind::cancelled, std::string(CANCELLED_MESSAGE));
        case http::FailureKind::Send:
        case http::FailureKind::Status:
            break;
        }
        return base::fail(base::ErrorKind::system, NOT_DOWNLOADED, head.error().detail);
    }
    // A 2xx answer without a body is not an error for the client, so it has to be caught here.
    if (bytes.size() == 0)
        return base::fail(base::ErrorKind::damaged, "Получен пустой пакет обновления");
    return bytes;
}

base::Result<UpdateView> download_update(const platform::AppHandle& app)
{
    auto& updates = app.state<Updates>();
    auto permit = Permit::try_take(updates);
    if (!permit)
        return base::fail(base::ErrorKind::busy, std::string(BUSY_MESSAGE));
    NetworkFlight flight(updates);

    const auto read = TRY(channel(app));
    if (!read)
        return base::fail(base::ErrorKind::unsupported, std::string(NOT_YET_MESSAGE));
    // One copy taken under the lock, so the address, signature and version used below belong to
    // the same update.
    const auto known = updates.with([](Inner& inner) { return inner.known_update; });
    if (!known)
        return base::fail(base::ErrorKind::not_found, "Сначала проверьте обновления");
    const auto url = base::Url::parse(known->download_url);
    if (!url || !secure_url(*url))
        return base::fail(base::ErrorKind::damaged, "Небезопасный адрес обновления");

    auto signal = std::make_shared<CancelSignal>();
    // Everything is reset in one step, so no reader sees the new phase with old progress. The
    // former package goes now, which means a failed download leaves nothing to install. Returns
    // above this point leave the view as it was.
    updates.with([&](Inner& inner) {
        if (inner.download_cancel)
            inner.download_cancel->drop();
        inner.download_cancel = signal;
        inner.package.reset();
        inner.view.phase = phase::DOWNLOADING;
        inner.view.received = 0;
        inner.view.total.reset();
        inner.view.error.reset();
    });

    // Stays in place only when the client cannot be created; otherwise one of the branches below
    // replaces it.
    base::Result<Package> outcome = base::fail(base::ErrorKind::system, "Не удалось начать загрузку");
    if (auto client = http::Client::create(download_options(), app.settings())) {
        auto bytes = receive_package(*client, url->href(), MAX_PACKAGE_BYTES, updates, signal->token());
        // The cancel is tested before the result, so one that arrives after the last chunk still
        // counts. The signature is checked only for a complete, uncancelled download, against the
        // version the check reported.
        if (signal->fired())
            outcome = base::fail(base::ErrorKind::cancelled, std::string(CANCELLED_MESSAGE));
        else if (!bytes)
            outcome = std::unexpected(std::move(bytes).error());
        else if (auto checked = verify(bytes->view(), known->signature, read->pubkey, known->version); !checked)
            outcome = std::unexpected(std::move(checked).error());
        else
            outcome = std::make_shared<const PackageBytes>(std::move(*bytes));
    }

    UpdateView view = record_outcome(updates, signal, std::move(outcome));
    flight.end();
    return view;
}

UpdateView cancel_update(Updates& updates)
{
    // Only sends the signal: the returned view can still say downloading, as the download itself
    // records the end. With no download running nothing changes.
    return updates.with([](Inner& inner) {
        if (inner.download_cancel)
            inner.download_cancel->send(true);
        return inner.view;
    });
}

} // namespace updates
