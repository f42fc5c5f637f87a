/*
 * Downloads a subscription in one pass: fixed client options are built, a client is created from
 * them and the settings, and the response is fetched under a size cap. Success moves the body and
 * two optional headers into a Download. Failure becomes a user-facing message chosen by its kind,
 * with the client's detail attached.
 */
#include "subscription/download.h"

#include "platform/http.h"
#include "platform/identity.h"

#include <fmt/format.h>

namespace subscription {

std::string subscription_user_agent()
{
    return "TovalkVPN-Desktop/" + std::string(platform::VERSION);
}

namespace {

using namespace std::chrono_literals;

// These names serve twice, as the headers the client is asked to keep and in the exact,
// case-sensitive comparison that sorts them into Download, so both uses must share one spelling.
constexpr std::string_view USERINFO_HEADER = "subscription-userinfo";
constexpr std::string_view UPDATE_INTERVAL_HEADER = "profile-update-interval";

platform::http::ClientOptions download_options()
{
    platform::http::ClientOptions options;
    options.connect_timeout = 8s;
    options.total_timeout = 20s;
    // Fewer than five URLs in a chain, the first included: at most four
    // redirects, and never from HTTPS down to anything else.
    options.redirects = platform::http::RedirectPolicy { .max_urls = 5, .https_only = true };
    options.user_agent = subscription_user_agent();
    options.kept_headers = { std::string(USERINFO_HEADER), std::string(UPDATE_INTERVAL_HEADER) };
    return options;
}

} // namespace

base::Result<Download> download_subscription(
    const platform::Settings& settings, const base::Url& url, std::stop_token stop)
{
    auto client = platform::http::Client::create(download_options(), settings);
    if (!client)
        return base::fail_with("Не удалось подготовить загрузку подписки", client.error());

    auto body = client->fetch_response(url.href(), MAX_SUBSCRIPTION_BYTES, {}, std::move(stop));
    if (body) {
        Download download;
        download.body = std::move(body->body);
        // The non-const reference lets each value be moved out of the response, which is not used
        // afterwards.
        for (auto& [name, value] : body->head.headers) {
            if (name == USERINFO_HEADER)
                download.userinfo = std::move(value);
            else if (name == UPDATE_INTERVAL_HEADER)
                download.update_interval = std::move(value);
        }
        return download;
    }

    using platform::http::FailureKind;
    // With status 404 the text ends in "HTTP 404". Send and Cancelled leave the switch for the
    // general message below, so a stopped download reads like a connection failure and only the
    // detail can tell them apart.
    switch (body.error().kind) {
    case FailureKind::Status:
        return base::fail(base::ErrorKind::system, fmt::format("Сервер подписки вернул HTTP {}", body.error().status),
            body.error().detail);
    case FailureKind::TooLarge:
        return base::fail(base::ErrorKind::damaged, "Подписка слишком большая", body.error().detail);
    case FailureKind::Interrupted:
        return base::fail(base::ErrorKind::system, "Соединение прервалось при загрузке подписки", body.error().detail);
    case FailureKind::Send:
    case FailureKind::Cancelled:
        break;
    }
    return base::fail(base::ErrorKind::system,
        "Не удалось загрузить подписку. Проверьте ссылку и подключение к интернету.", body.error().detail);
}

} // namespace subscription
