#include "platform/settings.h"

#include "base/json.h"
#include "base/read_file.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <system_error>

namespace platform {

namespace {

constexpr const char* web_domain = "tovalkvpn.com";
constexpr const char* second_update_domain = "dl.tovalkvpn.net";
constexpr const char* update_path = "/desktop/stable/latest.json";

// Base64 of the Minisign public-key text whose secret half signs our update
// packages. Only the public half ever lives in the source.
constexpr const char* update_pubkey
    = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgM0U4QzQ5RjdEMkQwQTNCRQpSV1MrbzlEUzkwbU1QbnVZeEpZbW1UQX"
      "ZkWlZUZUZVbmpRZXIxK01PNUd3QlJQOEVkZVAxV1dhUAo=";

using Json = nlohmann::json;
using Apply = std::function<base::Result<void>(const Json&, Settings&)>;

base::Result<std::string> non_empty_string(const Json& value, std::string_view key)
{
    if (!value.is_string() || value.get_ref<const std::string&>().empty())
        return base::fail(base::ErrorKind::damaged, fmt::format("значение «{}» должно быть непустой строкой", key));
    return value.get<std::string>();
}

// Stores a non-empty string into one field of the settings.
template <class Field> Apply string_into(Field field, std::string key)
{
    return [field, key](const Json& value, Settings& settings) -> base::Result<void> {
        auto text = TRY(non_empty_string(value, key));
        field(settings) = std::move(text);
        return {};
    };
}

base::Result<std::vector<std::string>> string_list(const Json& value, std::string_view key)
{
    if (!value.is_array() || value.empty())
        return base::fail(
            base::ErrorKind::damaged, fmt::format("значение «{}» должно быть непустым массивом строк", key));
    std::vector<std::string> items;
    for (const auto& item : value) {
        if (!item.is_string() || item.get_ref<const std::string&>().empty())
            return base::fail(
                base::ErrorKind::damaged, fmt::format("значение «{}» должно быть непустым массивом строк", key));
        items.push_back(item.get<std::string>());
    }
    return items;
}

// Applies the members of `object` through `table`; a key the table does not
// know is refused, so a misspelt key cannot silently leave a real program or
// folder in place of the intended fake.
base::Result<void> apply_object(const Json& object, std::string_view where,
    const std::map<std::string, Apply, std::less<>>& table, Settings& settings)
{
    if (!object.is_object())
        return base::fail(base::ErrorKind::damaged, fmt::format("значение «{}» должно быть объектом", where));
    for (const auto& [key, value] : object.items()) {
        auto found = table.find(key);
        if (found == table.end()) {
            // The key is shown as written in the file, escapes and all, so that
            // a line feed in it cannot break the one-line message.
            const std::string written = base::dump_json_lossy(Json(key));
            const std::string shown = written.substr(1, written.size() - 2);
            return base::fail(base::ErrorKind::damaged,
                fmt::format("неизвестный ключ «{}»", where.empty() ? shown : fmt::format("{}.{}", where, shown)));
        }
        TRY(found->second(value, settings));
    }
    return {};
}

base::Result<void> apply_profile(const Json& profile, Settings& settings)
{
    auto tool = [](std::filesystem::path Tools::* member, const char* key) {
        return string_into(
            [member](Settings& s) -> std::filesystem::path& { return s.tools.*member; }, fmt::format("tools.{}", key));
    };
    const std::map<std::string, Apply, std::less<>> tools = {
        { "osascript", tool(&Tools::osascript, "osascript") },
        { "ps", tool(&Tools::ps, "ps") },
        { "id", tool(&Tools::id, "id") },
        { "lsof", tool(&Tools::lsof, "lsof") },
        { "ifconfig", tool(&Tools::ifconfig, "ifconfig") },
        { "netstat", tool(&Tools::netstat, "netstat") },
        { "open", tool(&Tools::open, "open") },
    };
    // The update channel is read as it stands: an empty endpoint list and an
    // empty or blank key are channel cases of their own (no channel, half a
    // channel), which the updates module tells apart.
    const std::map<std::string, Apply, std::less<>> updater = {
        { "endpoints",
            [](const Json& value, Settings& s) -> base::Result<void> {
                if (!value.is_array())
                    return base::fail(
                        base::ErrorKind::damaged, "значение «updater.endpoints» должно быть массивом строк");
                std::vector<std::string> endpoints;
                for (const auto& item : value) {
                    if (!item.is_string())
                        return base::fail(
                            base::ErrorKind::damaged, "значение «updater.endpoints» должно быть массивом строк");
                    endpoints.push_back(item.get<std::string>());
                }
                s.updater.endpoints = std::move(endpoints);
                return {};
            } },
        { "pubkey",
            [](const Json& value, Settings& s) -> base::Result<void> {
                if (!value.is_string())
                    return base::fail(base::ErrorKind::damaged, "значение «updater.pubkey» должно быть строкой");
                s.updater.pubkey = value.get<std::string>();
                return {};
            } },
    };
    const std::map<std::string, Apply, std::less<>> top = {
        { "resource_dir", string_into([](Settings& s) -> auto& { return s.resource_dir; }, "resource_dir") },
        { "data_dir", string_into([](Settings& s) -> auto& { return s.data_dir; }, "data_dir") },
        { "local_data_dir", string_into([](Settings& s) -> auto& { return s.local_data_dir; }, "local_data_dir") },
        { "ca_file", string_into([](Settings& s) -> auto& { return s.ca_file; }, "ca_file") },
        { "app_bundle", string_into([](Settings& s) -> auto& { return s.app_bundle; }, "app_bundle") },
        { "web_domain", string_into([](Settings& s) -> auto& { return s.web_domain; }, "web_domain") },
        { "doh_server_name", string_into([](Settings& s) -> auto& { return s.doh_server_name; }, "doh_server_name") },
        { "system_root", string_into([](Settings& s) -> auto& { return s.system_root; }, "system_root") },
        { "tools", [&](const Json& value, Settings& s) { return apply_object(value, "tools", tools, s); } },
        { "subscription_refresh_floor_seconds",
            [](const Json& value, Settings& s) -> base::Result<void> {
                // At least a second, at most the week a provider may ask for.
                if (!value.is_number_unsigned() || value.get<std::uint64_t>() < 1
                    || value.get<std::uint64_t>() > 604800)
                    return base::fail(base::ErrorKind::damaged,
                        "значение «subscription_refresh_floor_seconds» должно быть целым числом от 1 до 604800");
                s.subscription_refresh_floor = std::chrono::seconds(value.get<std::uint64_t>());
                return {};
            } },
        { "updater", [&](const Json& value, Settings& s) { return apply_object(value, "updater", updater, s); } },
        { "connectivity_endpoints",
            [](const Json& value, Settings& s) -> base::Result<void> {
                auto endpoints = TRY(string_list(value, "connectivity_endpoints"));
                // The watchdog reports on exactly two endpoints, first and second.
                if (endpoints.size() != 2)
                    return base::fail(base::ErrorKind::damaged,
                        "значение «connectivity_endpoints» должно содержать ровно два адреса");
                s.connectivity_endpoints = std::move(endpoints);
                return {};
            } },
    };
    if (!profile.is_object())
        return base::fail(base::ErrorKind::damaged, "профиль должен быть JSON-объектом");
    return apply_object(profile, "", top, settings);
}

// The whole file, or the system's reason why not.
base::Result<std::string> read_file(const std::filesystem::path& file, std::string_view prefix)
{
    base::Result<std::string> text = base::read_whole_file(file);
    if (!text)
        return base::fail_with(prefix, text.error());
    return text;
}

} // namespace

Settings default_settings()
{
    Settings settings;
    settings.web_domain = web_domain;
    settings.updater.endpoints = {
        fmt::format("https://{}{}", web_domain, update_path),
        fmt::format("https://{}{}", second_update_domain, update_path),
    };
    settings.updater.pubkey = update_pubkey;
    // Two independent operators, so that one being down is not mistaken for a
    // broken tunnel.
    settings.connectivity_endpoints = {
        "https://connectivitycheck.gstatic.com/generate_204",
        "https://cp.cloudflare.com/generate_204",
    };
    settings.doh_server_name = "cloudflare-dns.com";
    return settings;
}

base::Result<Settings> load_dev_profile(const std::filesystem::path& file)
{
    const std::string prefix = fmt::format("Профиль разработчика {}", file.string());
    auto text = TRY(read_file(file, prefix));
    auto parsed = base::parse_json_or_error<Json>(text);
    if (!parsed) {
        // Well-formed text the parser still cannot hold is a number too large
        // for a double.
        if (parsed.error().out_of_range)
            return base::fail_with(base::ErrorKind::damaged, prefix, "неверный JSON (слишком большое число)");
        return base::fail_with(
            base::ErrorKind::damaged, prefix, fmt::format("неверный JSON (байт {})", parsed.error().byte));
    }
    Json profile = std::move(*parsed);
    Settings settings = default_settings();
    if (auto applied = apply_profile(profile, settings); !applied)
        return base::fail_with(prefix, applied.error());
    return settings;
}

} // namespace platform
