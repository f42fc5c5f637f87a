#include "app/commands.h"

#include "app/diagnostics.h"
#include "app/preferences.h"
#include "app/status_icon.h"
#include "connection/start_stop.h"
#include "connection/update_reconnect.h"
#include "controller/status.h"
#include "node_checks/runs.h"
#include "onboarding/onboarding.h"
#include "subscription/import.h"
#include "subscription/store.h"
#include "subscription/usage.h"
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
                return to_page(subscription::import_subscription(app, args.at("subscriptionUrl").get<std::string>()));
            } },
        { "refresh_subscription", Runs::Task, {},
            [](const platform::AppHandle& app, const platform::Json&) {
                return to_page(subscription::refresh_subscription(app));
            } },
        { "select_server", Runs::Task, { { "serverId", ArgumentType::String } },
            [](const platform::AppHandle& app, const platform::Json& args) {
                return to_page(subscription::select_server(app, args.at("serverId").get<std::string>()));
            } },
        { "subscription_usage", Runs::Inline, {},
            [](const platform::AppHandle& app, const platform::Json&) -> base::Result<platform::OrderedJson> {
                return subscription::subscription_usage(app);
            } },
        { "remove_subscription", Runs::Task, {},
            [](const platform::AppHandle& app, const platform::Json&) {
                return to_page(subscription::remove_subscription(app));
            } },
        // A task: it may wait a few seconds for the old version's controller to end.
        { "take_update_reconnect", Runs::Task, {},
            [](const platform::AppHandle& app, const platform::Json&) -> base::Result<platform::OrderedJson> {
                return connection::take_update_reconnect(app);
            } },
        { "pending_import", Runs::Inline, {},
            [](const platform::AppHandle& app, const platform::Json&) -> base::Result<platform::OrderedJson> {
                auto offer = onboarding::pending_import(app.state<onboarding::Onboarding>());
                return offer ? offer->to_json() : platform::OrderedJson(nullptr);
            } },
        { "accept_import", Runs::Task, { { "id", ArgumentType::String } },
            [](const platform::AppHandle& app, const platform::Json& args) {
                return to_page(onboarding::accept_import(app, args.at("id").get<std::string>()));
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
        // The status icon and the start-up choices (app/status_icon.h, app/preferences.h).
        { "set_status_icon", Runs::Inline,
            { { "state", ArgumentType::String }, { "statusLine", ArgumentType::String },
                { "action", ArgumentType::String }, { "actionLabel", ArgumentType::String } },
            [](const platform::AppHandle& app, const platform::Json& args) -> base::Result<platform::OrderedJson> {
                TRY(app.state<StatusIconSlot>().show(args));
                return platform::OrderedJson(nullptr);
            } },
        { "get_preferences", Runs::Inline, {},
            [](const platform::AppHandle& app, const platform::Json&) -> base::Result<platform::OrderedJson> {
                return app.state<PreferenceStore>().get().to_json();
            } },
        { "set_preferences", Runs::Task,
            { { "keepInTray", ArgumentType::Boolean }, { "startAtLogin", ArgumentType::Boolean },
                { "connectAtStart", ArgumentType::Boolean } },
            [](const platform::AppHandle& app, const platform::Json& args) {
                return to_page(app.state<PreferenceStore>().set(Preferences { args.at("keepInTray").get<bool>(),
                    args.at("startAtLogin").get<bool>(), args.at("connectAtStart").get<bool>() }));
            } },
        { "claim_start_connection", Runs::Inline, {},
            [](const platform::AppHandle& app, const platform::Json&) -> base::Result<platform::OrderedJson> {
                return platform::OrderedJson(app.state<PreferenceStore>().claim_start_connection());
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
