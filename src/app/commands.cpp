#include "app/commands.h"

#include "app/diagnostics.h"
#include "connection/start_stop.h"
#include "controller/status.h"
#include "node_checks/runs.h"
#include "onboarding/onboarding.h"
#include "subscription/import.h"
#include "subscription/store.h"
#include "targets/running_apps.h"
#include "updates/check.h"
#include "updates/download.h"
#include "updates/install.h"

namespace app {

namespace {

constexpr std::string_view COPY_FAILED = "Не удалось скопировать отчёт.";

// Turns a body's typed result into the page's JSON.
template <class T> base::Result<platform::OrderedJson> to_page(base::Result<T> result)
{
    if (!result)
        return base::fail(std::move(result).error());
    return result->to_json();
}

// A list result becomes a JSON array of its items, in order.
template <class T> base::Result<platform::OrderedJson> to_page(base::Result<std::vector<T>> result)
{
    if (!result)
        return base::fail(std::move(result).error());
    auto items = platform::OrderedJson::array();
    for (const auto& item : *result)
        items.push_back(item.to_json());
    return items;
}

// A new server list has been stored: results of the servers it changed go.
base::Result<subscription::SubscriptionSummary> servers_stored(
    const platform::AppHandle& app, base::Result<subscription::SubscriptionSummary> stored)
{
    if (stored)
        node_checks::forget_changed_servers(app);
    return stored;
}

} // namespace

const platform::CommandTable& command_table()
{
    using platform::ArgumentType;
    using platform::Runs;
    static const platform::CommandTable commands({
        { "get_subscription", Runs::Inline, {},
            [](const platform::AppHandle& app, const platform::Json&) {
                return to_page(subscription::get_subscription(app));
            } },
        { "vpn_status", Runs::Task, {},
            [](const platform::AppHandle& app, const platform::Json&) {
                return to_page(controller::vpn_status(app));
            } },
        { "import_subscription", Runs::Task, { { "subscriptionUrl", ArgumentType::String } },
            [](const platform::AppHandle& app, const platform::Json& args) {
                return to_page(servers_stored(
                    app, subscription::import_subscription(app, args.at("subscriptionUrl").get<std::string>())));
            } },
        { "refresh_subscription", Runs::Task, {},
            [](const platform::AppHandle& app, const platform::Json&) {
                return to_page(servers_stored(app, subscription::refresh_subscription(app)));
            } },
        { "select_server", Runs::Task, { { "serverId", ArgumentType::String } },
            [](const platform::AppHandle& app, const platform::Json& args) {
                return to_page(subscription::select_server(app, args.at("serverId").get<std::string>()));
            } },
        { "pending_import", Runs::Inline, {},
            [](const platform::AppHandle& app, const platform::Json&) -> base::Result<platform::OrderedJson> {
                auto offer = onboarding::pending_import(app.state<onboarding::Onboarding>());
                return offer ? offer->to_json() : platform::OrderedJson(nullptr);
            } },
        { "accept_import", Runs::Task, { { "id", ArgumentType::String } },
            [](const platform::AppHandle& app, const platform::Json& args) {
                return to_page(servers_stored(app, onboarding::accept_import(app, args.at("id").get<std::string>())));
            } },
        { "dismiss_import", Runs::Inline, { { "id", ArgumentType::String } },
            [](const platform::AppHandle& app, const platform::Json& args) -> base::Result<platform::OrderedJson> {
                onboarding::dismiss_import(app.state<onboarding::Onboarding>(), args.at("id").get<std::string>());
                return platform::OrderedJson(nullptr);
            } },
        { "open_subscription_page", Runs::Inline, { { "page", ArgumentType::String } },
            [](const platform::AppHandle& app, const platform::Json& args) -> base::Result<platform::OrderedJson> {
                TRY(onboarding::open_subscription_page(app, args.at("page").get<std::string>()));
                return platform::OrderedJson(nullptr);
            } },
        // A task: the listing waits for id, ps and lsof, and on the main
        // thread every other call and the window itself would wait with it.
        { "list_running_apps", Runs::Task, {},
            [](const platform::AppHandle& app, const platform::Json&) {
                return to_page(targets::list_running_apps(app.settings().tools));
            } },
        { "start_vpn", Runs::Task, { { "mode", ArgumentType::String }, { "selectedPaths", ArgumentType::StringArray } },
            [](const platform::AppHandle& app, const platform::Json& args) {
                return to_page(connection::start_vpn(
                    app, args.at("mode").get<std::string>(), args.at("selectedPaths").get<std::vector<std::string>>()));
            } },
        { "stop_vpn", Runs::Task, {},
            [](const platform::AppHandle& app, const platform::Json&) { return to_page(connection::stop_vpn(app)); } },
        { "check_nodes", Runs::Task, {},
            [](const platform::AppHandle& app, const platform::Json&) {
                return to_page(node_checks::check_nodes(app));
            } },
        { "node_check_status", Runs::Inline, {},
            [](const platform::AppHandle&, const platform::Json&) -> base::Result<platform::OrderedJson> {
                return node_checks::node_check_status().to_json();
            } },
        { "cancel_node_checks", Runs::Inline, {},
            [](const platform::AppHandle&, const platform::Json&) -> base::Result<platform::OrderedJson> {
                node_checks::cancel_node_checks();
                return platform::OrderedJson(nullptr);
            } },
        { "check_update", Runs::Task, {},
            [](const platform::AppHandle& app, const platform::Json&) { return to_page(updates::check_update(app)); } },
        { "update_status", Runs::Inline, {},
            [](const platform::AppHandle& app, const platform::Json&) {
                return to_page(base::Result<updates::UpdateView>(updates::update_status(app)));
            } },
        { "download_update", Runs::Task, {},
            [](const platform::AppHandle& app, const platform::Json&) {
                return to_page(updates::download_update(app));
            } },
        { "cancel_update", Runs::Inline, {},
            [](const platform::AppHandle& app, const platform::Json&) {
                return to_page(
                    base::Result<updates::UpdateView>(updates::cancel_update(app.state<updates::Updates>())));
            } },
        { "diagnostics", Runs::Task, {},
            [](const platform::AppHandle& app, const platform::Json&) { return to_page(diagnostics(app)); } },
        { "copy_text", Runs::Inline, { { "text", ArgumentType::String } },
            [](const platform::AppHandle& app, const platform::Json& args) -> base::Result<platform::OrderedJson> {
                if (!app.copy_text(args.at("text").get<std::string>()))
                    return base::fail(std::string(COPY_FAILED));
                return platform::OrderedJson(nullptr);
            } },
        { "install_update", Runs::Task, {},
            [](const platform::AppHandle& app, const platform::Json&) -> base::Result<platform::OrderedJson> {
                TRY(updates::install_update(app));
                return nullptr;
            } },
    });
    return commands;
}

bool dispatch(platform::AppHandle app, platform::Invoke invoke)
{
    return command_table().dispatch(std::move(app), std::move(invoke));
}

} // namespace app
