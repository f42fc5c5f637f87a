#include "app/diagnostics.h"

#include "base/read_file.h"
#include "controller/controller_files.h"
#include "controller/lossy_text.h"
#include "controller/project_paths.h"
#include "controller/session.h"
#include "controller/status_query.h"
#include "platform/identity.h"
#include "subscription/store.h"

#include <algorithm>
#include <pwd.h>
#include <unistd.h>

#include <string_view>
#include <system_error>

namespace app {

namespace {

namespace fs = std::filesystem;
namespace macos = controller::macos;

bool resource_present(const platform::AppHandle& app, std::string_view relative)
{
    auto path = app.resource_path(relative);
    std::error_code error;
    return path && fs::is_regular_file(*path, error);
}

// Strings at these keys of a server's outbound say where and as whom it
// connects; the port is a number.
constexpr std::string_view SECRET_KEYS[]
    = { "server", "uuid", "password", "public_key", "short_id", "server_name", "host", "path" };

void collect_secrets(const nlohmann::json& value, Redactor& redactor)
{
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            if (member.is_string() && std::ranges::find(SECRET_KEYS, key) != std::end(SECRET_KEYS)) {
                const auto& text = member.get_ref<const std::string&>();
                // A path of "/" or a one-letter host says nothing and would
                // blank out every slash.
                if (text.size() > 1)
                    redactor.add_secret(text);
            } else {
                collect_secrets(member, redactor);
            }
        }
    } else if (value.is_array()) {
        for (const auto& item : value)
            collect_secrets(item, redactor);
    }
}

void add_subscription_secrets(const platform::AppHandle& app, Redactor& redactor)
{
    auto stored = subscription::read_stored(app);
    if (!stored || !*stored)
        return;
    const subscription::StoredSubscription& subscription = **stored;
    redactor.add_secret(subscription.subscription_url);
    if (auto query = subscription.subscription_url.find('?'); query != std::string::npos)
        redactor.add_secret(std::string_view(subscription.subscription_url).substr(query + 1));
    for (const auto& server : subscription.servers) {
        const nlohmann::json& outbound = server.outbound;
        std::string address = outbound.value("server", std::string());
        std::string port;
        if (auto found = outbound.find("server_port"); found != outbound.end() && found->is_number_integer())
            port = std::to_string(found->get<std::int64_t>());
        if (!address.empty() && !port.empty()) {
            redactor.add_secret(address + ":" + port);
            redactor.add_secret("[" + address + "]:" + port);
        }
        redactor.add_secret(port);
        collect_secrets(outbound, redactor);
    }
}

std::optional<std::string> routing_mode_word(const fs::path& working_dir)
{
    auto text = base::read_whole_file(working_dir / macos::ROUTING_MODE_FILE);
    if (!text)
        return std::nullopt;
    std::string_view word = macos::trim_whitespace(*text);
    if (word.empty())
        return std::nullopt;
    return macos::lossy_utf8(word);
}

} // namespace

platform::OrderedJson Diagnostics::to_json() const
{
    platform::OrderedJson json = platform::OrderedJson::object();
    json["version"] = version;
    json["controllerServing"] = controller_serving;
    json["controllerPresent"] = controller_present;
    json["xrayPresent"] = xray_present;
    json["singBoxPresent"] = sing_box_present;
    json["routingMode"] = routing_mode ? platform::OrderedJson(*routing_mode) : platform::OrderedJson(nullptr);
    json["connected"] = connected ? platform::OrderedJson(*connected) : platform::OrderedJson(nullptr);
    json["message"] = message;
    auto list = platform::OrderedJson::array();
    for (const auto& record : records) {
        platform::OrderedJson item = platform::OrderedJson::object();
        item["ts"] = record.ts;
        item["event"] = record.event;
        item["server"] = record.server;
        if (record.gstatic)
            item["gstatic"] = *record.gstatic;
        if (record.cloudflare)
            item["cloudflare"] = *record.cloudflare;
        if (record.detail)
            item["detail"] = *record.detail;
        list.push_back(std::move(item));
    }
    json["records"] = std::move(list);
    return json;
}

Redactor installation_redactor(const platform::AppHandle& app)
{
    Redactor redactor;
    // Asked of the user database, not the environment, like the folders.
    std::string buffer(16 * 1024, '\0');
    struct passwd entry { };
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        if (found->pw_dir)
            redactor.set_home(found->pw_dir);
        if (found->pw_name)
            redactor.add_secret(found->pw_name);
    }
    add_subscription_secrets(app, redactor);
    return redactor;
}

void redact(Diagnostics& diagnostics, const Redactor& redactor)
{
    if (diagnostics.routing_mode)
        diagnostics.routing_mode = redactor.apply(*diagnostics.routing_mode);
    diagnostics.message = redactor.apply(diagnostics.message);
    for (auto& record : diagnostics.records) {
        record.event = redactor.apply(record.event);
        record.server = redactor.apply(record.server);
        if (record.detail)
            record.detail = redactor.apply(*record.detail);
    }
}

base::Result<Diagnostics> diagnostics(const platform::AppHandle& app)
{
    Diagnostics result;
    result.version = std::string(platform::VERSION);
    result.controller_present = resource_present(app, macos::CONTROLLER_SCRIPT_RESOURCE);
    result.xray_present = resource_present(app, macos::XRAY_RESOURCE);
    result.sing_box_present = resource_present(app, macos::SING_BOX_RESOURCE);

    if (auto local = app.local_data_dir()) {
        const fs::path working_dir = *local / macos::WORKING_DIR_NAME;
        result.controller_serving = macos::session_is_ready(app.settings().tools, working_dir);
        result.routing_mode = routing_mode_word(working_dir);
        result.records = macos::read_recent_journal(working_dir);
    }

    // Without the shipped programs there is no one to ask; the reason is the
    // same message the connect button would give.
    auto status = macos::status(app);
    if (status) {
        result.connected = status->connected;
        result.message = status->message;
    } else {
        result.message = status.error();
    }

    redact(result, installation_redactor(app));
    return result;
}

} // namespace app
