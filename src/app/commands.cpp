/*
 * Binds the command names the page can call to functions of the application's modules and turns
 * their typed results into JSON. dispatch() hands a call to the table that command_table() builds
 * once; the entry found there says how the call runs, which named arguments it takes and which
 * lambda answers it. Results pass through to_page(), or are made into JSON in the lambda itself.
 * Commands that store a new server list go through servers_stored() first, so outdated check
 * results are gone before the page gets its reply.
 */
#include "app/commands.h"

#include "app/diagnostics.h"
#include "app/preferences.h"
#include "app/status_icon_slot.h"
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

// The reply to any failed copy_text. The clipboard call reports only success or failure, so there
// is no detail to add.
constexpr std::string_view COPY_FAILED = "Не удалось скопировать отчёт.";

// Turns a body's typed result into the page's JSON.
template <class T> base::Result<platform::OrderedJson> to_page(base::Result<T> result)
{
    // The error goes on unchanged, so the page gets the module's own error and not a general one.
    if (!result)
        return std::unexpected(std::move(result).error());
    return result->to_json();
}

// A list result becomes a JSON array of its items, in order.
template <class T> base::Result<platform::OrderedJson> to_page(base::Result<std::vector<T>> result)
{
    // A vector result matches both templates; the compiler picks this one as the more specialised,
    // since a vector has no to_json() of its own.
    if (!result)
        return std::unexpected(std::move(result).error());
    // Made an array from the start, so that an empty list reaches the page as [] and not as null.
    auto items = platform::OrderedJson::array();
    for (const auto& item : *result)
        items.push_back(item.to_json());
    return items;
}

// A new server list has been stored: results of the servers it changed go.
base::Result<subscription::SubscriptionSummary> servers_stored(
    const platform::AppHandle& app, base::Result<subscription::SubscriptionSummary> stored)
{
    // After a failure the check results stay as they are, and the error passes through to the
    // caller.
    if (stored)
        node_checks::forget_changed_servers(app);
    return stored;
}

} // namespace

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. An entry that waits for processes, the network or the disk belongs under Runs::Task,
// because an inline one holds up the thread that serves the window. Lambdas that return plain JSON
// or null name Reply as their return type, since it could not be deduced from those values.
const platform::CommandTable& command_table()
{
    using platform::AppHandle;
    using platform::command;
    using platform::FlagArg;
    using platform::OrderedJson;
    using platform::Runs;
    using platform::takes;
    using platform::TextArg;
    using platform::TextListArg;
    using Reply = base::Result<OrderedJson>;
    static const platform::CommandTable commands({
        command("get_subscription", Runs::Inline,
            [](const AppHandle& app) { return to_page(subscription::get_subscription(app)); }),
        command("vpn_status", Runs::Task, [](const AppHandle& app) { return to_page(controller::vpn_status(app)); }),
        command("import_subscription", Runs::Task, takes(TextArg { "subscriptionUrl" }),
            [](const AppHandle& app, const std::string& url) {
                // Runs from the inside out: the import stores the list, servers_stored() drops
                // outdated check results, and to_page() makes the JSON. If the import fails, the
                // two outer calls only pass its error on.
                return to_page(servers_stored(app, subscription::import_subscription(app, url)));
            }),
        command("refresh_subscription", Runs::Task,
            [](const AppHandle& app) { return to_page(servers_stored(app, subscription::refresh_subscription(app))); }),
        command("select_server", Runs::Task, takes(TextArg { "serverId" }),
            [](const AppHandle& app, const std::string& id) { return to_page(subscription::select_server(app, id)); }),
        command("subscription_usage", Runs::Inline,
            [](const AppHandle& app) -> Reply { return subscription::subscription_usage(app); }),
        command("remove_subscription", Runs::Task,
            [](const AppHandle& app) { return to_page(servers_stored(app, subscription::remove_subscription(app))); }),
        // A task: it may wait a few seconds for the old version's controller to end.
        command("take_update_reconnect", Runs::Task,
            [](const AppHandle& app) -> Reply { return connection::take_update_reconnect(app); }),
        command("pending_import", Runs::Inline,
            [](const AppHandle& app) -> Reply {
                // Having no offer is a normal answer and not an error, so the page gets null for
                // it.
                auto offer = onboarding::pending_import(app.state<onboarding::Onboarding>());
                return offer ? offer->to_json() : OrderedJson(nullptr);
            }),
        command("accept_import", Runs::Task, takes(TextArg { "id" }),
            [](const AppHandle& app, const std::string& id) {
                // An accepted offer stores a server list just as import_subscription does, so it
                // needs the same clean-up of check results.
                return to_page(servers_stored(app, onboarding::accept_import(app, id)));
            }),
        command("dismiss_import", Runs::Inline, takes(TextArg { "id" }),
            [](const AppHandle& app, const std::string& id) -> Reply {
                // The reply is null whatever the id was, so the page does not learn from it
                // whether an offer was dismissed.
                onboarding::dismiss_import(app.state<onboarding::Onboarding>(), id);
                return OrderedJson(nullptr);
            }),
        command("open_subscription_page", Runs::Inline, takes(TextArg { "page" }),
            [](const AppHandle& app, const std::string& page) -> Reply {
                // TRY leaves the lambda with the error if the call fails. The null after it stands
                // for success with nothing to tell.
                TRY(onboarding::open_subscription_page(app, page));
                return OrderedJson(nullptr);
            }),
        // A task: the listing waits for id, ps and lsof, and on the main
        // thread every other call and the window itself would wait with it.
        command("list_running_apps", Runs::Task,
            [](const AppHandle& app) { return to_page(targets::list_running_apps(app.settings().tools)); }),
        command("start_vpn", Runs::Task, takes(TextArg { "mode" }, TextListArg { "selectedPaths" }),
            [](const AppHandle& app, const std::string& mode, const std::vector<std::string>& selected_paths) {
                // The mode and the paths go on as the page sent them; this entry does not check
                // their values.
                return to_page(connection::start_vpn(app, mode, selected_paths));
            }),
        command("stop_vpn", Runs::Task, [](const AppHandle& app) { return to_page(connection::stop_vpn(app)); }),
        command("check_nodes", Runs::Task, [](const AppHandle& app) { return to_page(node_checks::check_nodes(app)); }),
        command("node_check_status", Runs::Inline,
            [](const AppHandle&) -> Reply { return node_checks::node_check_status().to_json(); }),
        command("cancel_node_checks", Runs::Inline,
            [](const AppHandle&) -> Reply {
                // The reply carries no state of the checks; node_check_status is the command that
                // reports it.
                node_checks::cancel_node_checks();
                return OrderedJson(nullptr);
            }),
        command("check_update", Runs::Task, [](const AppHandle& app) { return to_page(updates::check_update(app)); }),
        command("update_status", Runs::Inline,
            [](const AppHandle& app) {
                // update_status() returns a plain view that cannot be an error, so it is wrapped
                // in a successful Result to fit to_page().
                return to_page(base::Result<updates::UpdateView>(updates::update_status(app)));
            }),
        command(
            "download_update", Runs::Task, [](const AppHandle& app) { return to_page(updates::download_update(app)); }),
        command("cancel_update", Runs::Inline,
            [](const AppHandle& app) {
                // The reply is the view that cancel_update() returns, so the page needs no
                // separate update_status call after cancelling.
                return to_page(
                    base::Result<updates::UpdateView>(updates::cancel_update(app.state<updates::Updates>())));
            }),
        command("diagnostics", Runs::Task, [](const AppHandle& app) { return to_page(diagnostics(app)); }),
        command("copy_text", Runs::Inline, takes(TextArg { "text" }),
            [](const AppHandle& app, const std::string& text) -> Reply {
                if (!app.copy_text(text))
                    return base::fail(base::ErrorKind::system, std::string(COPY_FAILED));
                return OrderedJson(nullptr);
            }),
        // The status icon and the start-up choices (app/status_icon_slot.h, app/preferences.h).
        command("set_status_icon", Runs::Inline,
            takes(TextArg { "state" }, TextArg { "statusLine" }, TextArg { "action" }, TextArg { "actionLabel" }),
            [](const AppHandle& app, const std::string& state, const std::string& status_line,
                const std::string& action, const std::string& action_label) -> Reply {
                // The four texts are passed by position and have the same type, so swapping two of
                // them, such as action and actionLabel, would still compile. Keep the order equal
                // in takes(), the lambda and the braces.
                TRY(app.state<StatusIconSlot>().show({ state, status_line, action, action_label }));
                return OrderedJson(nullptr);
            }),
        command("get_preferences", Runs::Inline,
            [](const AppHandle& app) -> Reply { return app.state<PreferenceStore>().get().to_json(); }),
        command("set_preferences", Runs::Task,
            takes(FlagArg { "keepInTray" }, FlagArg { "startAtLogin" }, FlagArg { "connectAtStart" }),
            [](const AppHandle& app, bool keep_in_tray, bool start_at_login, bool connect_at_start) {
                // Here too the flags are matched by position only, so their order must follow the
                // fields of Preferences. One call sets all three choices together; to change one,
                // the page has to send the other two as well.
                return to_page(
                    app.state<PreferenceStore>().set(Preferences { keep_in_tray, start_at_login, connect_at_start }));
            }),
        command("claim_start_connection", Runs::Inline,
            [](const AppHandle& app) -> Reply {
                return OrderedJson(app.state<PreferenceStore>().claim_start_connection());
            }),
        command("install_update", Runs::Task,
            [](const AppHandle& app) -> Reply {
                // The null reply is reached only if install_update() returns without an error;
                // otherwise TRY sends that error to the page.
                TRY(updates::install_update(app));
                return nullptr;
            }),
    });
    return commands;
}

// Takes both arguments by value and moves them into the table, so a task can own them after this
// call has returned. The result is whatever the table's own dispatch reports.
bool dispatch(platform::AppHandle app, platform::Invoke invoke)
{
    return command_table().dispatch(std::move(app), std::move(invoke));
}

} // namespace app
