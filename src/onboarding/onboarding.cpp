#include "onboarding/onboarding.h"

#include "onboarding/deep_link.h"
#include "platform/opener.h"
#include "subscription/import.h"

#include <fmt/format.h>

namespace onboarding {

void receive(const platform::AppHandle& app, std::string_view text)
{
    auto link = subscription_link_of(text);
    if (!link)
        return;
    app.state<Onboarding>().offer(std::move(*link));

    // Also when an older offer was kept: the user pressed the button on the
    // site again and expects to see the client. Each step is tried even when
    // the one before failed; without a window there is nothing to raise.
    for (auto op : { platform::WindowOp::Unminimize, platform::WindowOp::Show, platform::WindowOp::SetFocus })
        (void)app.window_op(MAIN_WINDOW, op);
    app.emit(OFFERED_EVENT, platform::Json(nullptr));
}

std::optional<ImportOffer> pending_import(Onboarding& onboarding)
{
    return onboarding.pending();
}

base::Result<subscription::SubscriptionSummary> accept_import(const platform::AppHandle& app, std::string_view id)
{
    Onboarding& onboarding = app.state<Onboarding>();
    const std::string link = TRY(onboarding.link_for(id));
    auto summary = TRY(subscription::import_subscription(app, link));
    onboarding.dismiss(id);
    return summary;
}

void dismiss_import(Onboarding& onboarding, std::string_view id)
{
    onboarding.dismiss(id);
}

base::Result<void> open_subscription_page(const platform::AppHandle& app, std::string_view page)
{
    std::string_view path;
    if (page == "account")
        path = "/account";
    else if (page == "buy")
        path = "/buy";
    else
        return base::fail(base::ErrorKind::unsupported, std::string(UNKNOWN_PAGE));

    const std::string& domain = app.settings().web_domain;
    if (!platform::open_url(app.settings(), fmt::format("https://{}{}", domain, path)))
        return base::fail(
            base::ErrorKind::system, fmt::format("Не удалось открыть браузер. Откройте {} вручную.", domain));
    return {};
}

} // namespace onboarding
