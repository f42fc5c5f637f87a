#include "app/commands.h"

#include "app/diagnostics.h"
#include "base/tasks.h"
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

#include <array>
#include <exception>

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

const std::vector<Command>& table()
{
    static const std::vector<Command> commands = {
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
        { "list_running_apps", Runs::Inline, {},
            [](const platform::AppHandle& app, const platform::Json&) {
                return to_page(list_running_apps(app.settings().tools));
            } },
        { "start_vpn", Runs::Task, { { "mode", ArgumentType::String }, { "selectedPaths", ArgumentType::StringArray } },
            [](const platform::AppHandle& app, const platform::Json& args) {
                return to_page(controller::start_vpn(
                    app, args.at("mode").get<std::string>(), args.at("selectedPaths").get<std::vector<std::string>>()));
            } },
        { "stop_vpn", Runs::Task, {},
            [](const platform::AppHandle& app, const platform::Json&) { return to_page(controller::stop_vpn(app)); } },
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
    };
    return commands;
}

// Names are 8 to 22 bytes long; the buckets are indexed by length.
constexpr std::size_t MAX_NAME_LENGTH = 22;

const std::array<std::vector<const Command*>, MAX_NAME_LENGTH + 1>& buckets()
{
    static const auto by_length = [] {
        std::array<std::vector<const Command*>, MAX_NAME_LENGTH + 1> result;
        for (const auto& command : table())
            result.at(command.name.size()).push_back(&command);
        return result;
    }();
    return by_length;
}

const char* type_name(ArgumentType type)
{
    switch (type) {
    case ArgumentType::String:
        return "string";
    case ArgumentType::StringArray:
        return "array of strings";
    }
    return "";
}

bool has_type(const platform::Json& value, ArgumentType type)
{
    switch (type) {
    case ArgumentType::String:
        return value.is_string();
    case ArgumentType::StringArray:
        if (!value.is_array())
            return false;
        for (const auto& item : value) {
            if (!item.is_string())
                return false;
        }
        return true;
    }
    return false;
}

// Runs a body and answers exactly once. An exception escaping a body is a bug,
// but it must not leave the page waiting or take the process down.
void run_body(const Command& command, const platform::AppHandle& app, const platform::Invoke& invoke)
{
    try {
        auto result = command.body(app, invoke.args);
        if (result)
            invoke.responder.resolve(*result);
        else
            invoke.responder.reject(result.error());
    } catch (const std::exception& error) {
        invoke.responder.reject(std::string("Внутренняя ошибка: ") + error.what());
    }
}

} // namespace

std::span<const Command> command_table()
{
    return table();
}

const Command* find_command(std::string_view name)
{
    if (name.size() > MAX_NAME_LENGTH)
        return nullptr;
    for (const Command* command : buckets()[name.size()]) {
        if (command->name == name)
            return command;
    }
    return nullptr;
}

std::optional<std::string> check_arguments(const Command& command, const platform::Json& args)
{
    for (const auto& argument : command.arguments) {
        auto found = args.find(argument.key);
        if (found == args.end() || !has_type(*found, argument.type))
            return platform::argument_error(command.name, argument.key, type_name(argument.type));
    }
    return std::nullopt;
}

bool dispatch(platform::AppHandle app, platform::Invoke invoke)
{
    const Command* command = find_command(invoke.command);
    if (!command)
        return false;

    if (auto error = check_arguments(*command, invoke.args)) {
        invoke.responder.reject(*error);
        return true;
    }

    if (command->runs == Runs::Inline) {
        run_body(*command, app, invoke);
        return true;
    }
    base::spawn_task([command, app = std::move(app), invoke = std::move(invoke)] { run_body(*command, app, invoke); });
    return true;
}

} // namespace app
