/*
 * Keeps the subscription as one JSON file in the application's data directory and answers
 * questions about it. Reading goes from the path to the raw bytes to a checked record, with a
 * missing file reported as an empty result instead of an error. Writing goes through a temporary
 * file that takes the target's place as the last step, so a failure before that leaves the
 * previous subscription untouched. The remaining functions work on the record: they find the
 * selected server, carry a selection over to a new server list, and reduce the record to what
 * callers need. Nothing is cached, so each query reads the file anew, and no lock is taken here;
 * the commands that change the file hold the operation guard around their calls.
 */
#include "subscription/store.h"

#include "base/json.h"
#include "base/private_file.h"
#include "base/system_error.h"
#include "transport/outbound_schema.h"

#include <fmt/format.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace subscription {

namespace {

constexpr std::string_view FILE_NAME = "subscription.json";

// Reads a required member of the given type; any mismatch makes the record damaged.
template <class T> std::optional<T> member(const nlohmann::json& object, const char* key)
{
    // A missing member and one of the wrong type give the same empty result, so callers need a
    // single test for both.
    auto found = object.find(key);
    if (found == object.end())
        return std::nullopt;
    if constexpr (std::is_same_v<T, std::string>) {
        if (!found->is_string())
            return std::nullopt;
        return found->template get<std::string>();
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        // Non-negative integers are parsed as unsigned, so -1 and 1.0 both fail this test instead
        // of being converted.
        if (!found->is_number_unsigned())
            return std::nullopt;
        return found->template get<std::uint64_t>();
    } else {
        // Makes a request for any other type a compile error; without it, such a type would be
        // treated as a JSON object.
        static_assert(std::is_same_v<T, nlohmann::json>);
        if (!found->is_object())
            return std::nullopt;
        return *found;
    }
}

// All four members are required. Unknown members are ignored, and they disappear the next time the
// file is written, because the record has no place for them.
std::optional<StoredServer> parse_server(const nlohmann::json& value)
{
    if (!value.is_object())
        return std::nullopt;
    auto id = member<std::string>(value, "id");
    auto name = member<std::string>(value, "name");
    auto protocol = member<std::string>(value, "protocol");
    auto outbound = member<nlohmann::json>(value, "outbound");
    if (!id || !name || !protocol || !outbound)
        return std::nullopt;
    return StoredServer { std::move(*id), std::move(*name), std::move(*protocol), std::move(*outbound) };
}

platform::OrderedJson server_json(const StoredServer& server)
{
    platform::OrderedJson object = platform::OrderedJson::object();
    object["id"] = server.id;
    object["name"] = server.name;
    object["protocol"] = server.protocol;
    // Parsed from the sorted representation, so the outbound's keys stay in byte
    // order; the text is the library's own, so it always parses.
    object["outbound"] = base::parse_json<platform::OrderedJson>(base::dump_json_lossy(server.outbound)).value();
    return object;
}

// Compares one top-level member of two outbounds; both absent counts as the same.
bool same_value(const nlohmann::json& left, const nlohmann::json& right, transport::schema::Member member)
{
    const std::string key(member.key());
    auto a = left.find(key);
    auto b = right.find(key);
    // Once one side is missing, the result is true just when the other is missing too: a port on
    // one side alone counts as a difference.
    if (a == left.end() || b == right.end())
        return (a == left.end()) == (b == right.end());
    return *a == *b;
}

} // namespace

// Lists servers by id, name and protocol without their outbounds, which carry the UUID or
// password. The keys are in camel case here, unlike the snake case of the stored file, so the two
// forms are not interchangeable.
platform::OrderedJson SubscriptionSummary::to_json() const
{
    platform::OrderedJson list = platform::OrderedJson::array();
    for (const auto& server : servers) {
        platform::OrderedJson item = platform::OrderedJson::object();
        item["id"] = server.id;
        item["name"] = server.name;
        item["protocol"] = server.protocol;
        list.push_back(std::move(item));
    }
    platform::OrderedJson object = platform::OrderedJson::object();
    object["configured"] = configured;
    object["skippedServers"] = skipped_servers;
    object["servers"] = std::move(list);
    // The key is present even without a selection, with null as its value.
    object["selectedServerId"] = selected_server_id ? platform::OrderedJson(*selected_server_id) : nullptr;
    return object;
}

base::Result<std::filesystem::path> storage_path(const platform::AppHandle& app)
{
    auto dir = app.app_data_dir();
    if (!dir)
        return base::fail_with("Не удалось найти каталог данных приложения", dir.error());
    return *dir / FILE_NAME;
}

// The closing newline is part of the contract: write_stored_file cuts off the last character and
// writes the newline as a step of its own.
std::string serialize_stored(const StoredSubscription& subscription)
{
    platform::OrderedJson servers = platform::OrderedJson::array();
    for (const auto& server : subscription.servers)
        servers.push_back(server_json(server));
    platform::OrderedJson object = platform::OrderedJson::object();
    object["version"] = subscription.version;
    object["subscription_url"] = subscription.subscription_url;
    object["skipped_servers"] = subscription.skipped_servers;
    object["selected_server_id"] = subscription.selected_server_id;
    object["servers"] = std::move(servers);
    return base::dump_json_lossy(object) + "\n";
}

// Distinguishes a file whose structure is wrong (damaged) from a well-formed one that cannot be
// used (unsupported). An import replaces either kind, while other callers get the error.
base::Result<StoredSubscription> parse_stored(std::string_view text)
{
    auto parsed = base::parse_json(text);
    if (!parsed || !parsed->is_object())
        return base::fail(base::ErrorKind::damaged, std::string(STORED_DAMAGED));
    nlohmann::json document = std::move(*parsed);

    auto version = member<std::uint64_t>(document, "version");
    auto url = member<std::string>(document, "subscription_url");
    auto selected = member<std::string>(document, "selected_server_id");
    auto servers = document.find("servers");
    // The range test has to precede the narrowing below: a version of 257 would otherwise become 1
    // in eight bits and pass for the current format.
    if (!version || *version > 0xff || !url || !selected || servers == document.end() || !servers->is_array())
        return base::fail(base::ErrorKind::damaged, std::string(STORED_DAMAGED));

    StoredSubscription subscription;
    subscription.version = static_cast<std::uint8_t>(*version);
    subscription.subscription_url = std::move(*url);
    subscription.selected_server_id = std::move(*selected);
    // This member may be absent, which leaves the record's default in place; when present with the
    // wrong type, it makes the file damaged like any other.
    if (document.contains("skipped_servers")) {
        auto skipped = member<std::uint64_t>(document, "skipped_servers");
        if (!skipped)
            return base::fail(base::ErrorKind::damaged, std::string(STORED_DAMAGED));
        subscription.skipped_servers = *skipped;
    }
    // One bad entry rejects the whole file, unlike a downloaded body, where a bad line is merely
    // skipped.
    for (const auto& value : *servers) {
        auto server = parse_server(value);
        if (!server)
            return base::fail(base::ErrorKind::damaged, std::string(STORED_DAMAGED));
        subscription.servers.push_back(std::move(*server));
    }

    // The selected id must name a listed server, so a record that was read successfully has a
    // selection and at least one server.
    if (subscription.version != 1 || !selected_server(subscription))
        return base::fail(base::ErrorKind::unsupported, std::string(STORED_UNSUPPORTED));
    return subscription;
}

base::Result<std::optional<StoredSubscription>> read_stored_file(const std::filesystem::path& path)
{
    // O_CLOEXEC keeps the descriptor from being inherited by programs this process starts.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Just a missing file means nothing is stored. A permission or disk error is reported, so
        // that it is not mistaken for an absent subscription.
        if (errno == ENOENT)
            return std::optional<StoredSubscription> {};
        return base::fail_with("Не удалось прочитать подписку", base::last_system_error());
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        // A read may return fewer bytes than asked for, so the loop goes on until a count of 0
        // marks the end. An interrupted read is simply tried again.
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count == 0)
            break;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            // Saved before close, which may overwrite errno and change the reported reason.
            int saved = errno;
            ::close(fd);
            return base::fail_with("Не удалось прочитать подписку", base::system_error_text(saved));
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    // Parsing starts after the descriptor is closed, so the early return on a bad file leaks
    // nothing.
    auto subscription = TRY(parse_stored(text));
    return std::optional<StoredSubscription>(std::move(subscription));
}

base::Result<std::optional<StoredSubscription>> read_stored(const platform::AppHandle& app)
{
    auto path = TRY(storage_path(app));
    return read_stored_file(path);
}

// The closing step of write_stored_file and the first one to touch the target itself.
base::Result<void> replace_private_file(const std::filesystem::path& temporary, const std::filesystem::path& target)
{
    auto replaced = base::replace_file(temporary, target);
    if (!replaced)
        return base::fail_with("Не удалось активировать подписку", replaced.error());
    return {};
}

// The order matters: the directory is prepared, the temporary file is written, synced, closed and
// given its mode, and then it replaces the target. An early return on any step skips the
// replacement.
base::Result<void> write_stored_file(const std::filesystem::path& path, const StoredSubscription& subscription)
{
    // Each step keeps the message the user sees when exactly that step fails.
    auto step = [](base::Result<void> result, std::string_view message) -> base::Result<void> {
        if (!result)
            return base::fail_with(message, result.error());
        return {};
    };

    // A bare file name has no parent path and is refused, because the steps below need a directory
    // to create and restrict.
    auto dir = path.parent_path();
    if (dir.empty())
        return base::fail(base::ErrorKind::internal, "Некорректный каталог подписки");
    TRY(step(base::create_directories(dir), "Не удалось создать каталог подписки"));
    // Applied on each write, so a directory that existed before with wider access is narrowed to
    // its owner too.
    TRY(step(base::set_mode(dir, 0700), "Не удалось защитить каталог подписки"));

    // Lies beside the target so that the replacement stays within one file system. The process id
    // keeps two processes apart, as in "subscription.4242.tmp", but writers within one process
    // share the name and must be serialised by the caller.
    auto temporary = dir / fmt::format("subscription.{}.tmp", ::getpid());
    auto file = base::PrivateFile::create(temporary);
    if (!file)
        return base::fail_with("Не удалось создать файл подписки", file.error());
    std::string text = serialize_stored(subscription);
    // The serialised text ends in a newline, so it is not empty and the subtraction cannot wrap
    // around.
    TRY(step(file->write(std::string_view(text).substr(0, text.size() - 1)), "Не удалось сохранить подписку"));
    TRY(step(file->write("\n"), "Не удалось завершить файл подписки"));
    // The data has to reach the disk before the replacement; otherwise a crash could leave the
    // target naming a file whose contents were never written.
    TRY(step(file->sync(), "Не удалось записать подписку на диск"));
    TRY(step(file->close(), "Не удалось защитить файл подписки"));
    TRY(step(base::set_mode(temporary, 0600), "Не удалось защитить файл подписки"));
    return replace_private_file(temporary, path);
}

base::Result<void> write_stored(const platform::AppHandle& app, const StoredSubscription& subscription)
{
    auto path = TRY(storage_path(app));
    return write_stored_file(path, subscription);
}

// Returns a copy, which stays valid after the record is gone or changed; import_subscription
// relies on this when it keeps the previous server. If ids repeat, the first match wins.
std::optional<StoredServer> selected_server(const StoredSubscription& subscription)
{
    for (const auto& server : subscription.servers) {
        if (server.id == subscription.selected_server_id)
            return server;
    }
    return std::nullopt;
}

base::Result<nlohmann::json> selected_outbound(const platform::AppHandle& app)
{
    auto stored = TRY(read_stored(app));
    if (!stored)
        return base::fail(base::ErrorKind::not_found, "Сначала импортируйте подписку и выберите сервер");
    auto server = selected_server(*stored);
    if (!server)
        return base::fail(base::ErrorKind::not_found, "Выбранный сервер больше не найден");
    return std::move(server->outbound);
}

// Ids are positional and cannot identify a server across downloads, so it is looked for by name
// first and by address second. If "Berlin" was "server-2" and the new list puts it first, the
// result is "server-1".
base::Result<std::string> refreshed_selection(const std::vector<StoredServer>& servers,
    const std::optional<StoredServer>& previous, PreviousServer previous_server)
{
    // An import that yields no server fails before it gets here; keep the
    // release build safe all the same.
    assert(!servers.empty());
    if (servers.empty())
        return base::fail(base::ErrorKind::internal,
            "В подписке нет поддерживаемых серверов. Нужны VLESS Reality TCP, XHTTP или Hysteria2.");
    if (!previous)
        return servers.front().id;
    // The whole list is searched by name before any address is compared, so a name match far down
    // beats an address match at the top. Among servers with equal name and protocol, the first is
    // taken.
    for (const auto& server : servers) {
        if (server.name == previous->name && server.protocol == previous->protocol)
            return server.id;
    }
    // Catches a server the provider has renamed: same protocol, host and port under another name.
    for (const auto& server : servers) {
        if (server.protocol == previous->protocol
            && same_value(server.outbound, previous->outbound, transport::schema::SERVER)
            && same_value(server.outbound, previous->outbound, transport::schema::SERVER_PORT))
            return server.id;
    }
    // A refresh asks for this strictness. import_locked calls this function before writing, so the
    // failure leaves the stored file as it was. An import falls through to the first server
    // instead.
    if (previous_server == PreviousServer::Required)
        return base::fail(base::ErrorKind::not_found,
            "В обновлённой подписке нет выбранного сервера. Сохранённая подписка не изменена.");
    return servers.front().id;
}

SubscriptionSummary summary(const StoredSubscription& subscription)
{
    SubscriptionSummary result;
    result.configured = true;
    result.skipped_servers = subscription.skipped_servers;
    for (const auto& server : subscription.servers)
        result.servers.push_back({ server.id, server.name, server.protocol });
    result.selected_server_id = subscription.selected_server_id;
    return result;
}

SubscriptionSummary empty_summary()
{
    return {};
}

// Hands out every stored server with its outbound, not just the selected one. Having no
// subscription is an error here, while get_subscription answers with an empty summary.
base::Result<std::vector<ProbeProfile>> probe_profiles(const platform::AppHandle& app)
{
    auto stored = TRY(read_stored(app));
    if (!stored)
        return base::fail(base::ErrorKind::not_found, "Сначала добавьте подписку");
    // parse_stored sets no limit on the list, so a file holding more servers than an import would
    // store is stopped here.
    if (stored->servers.size() > MAX_SERVERS)
        return base::fail(base::ErrorKind::damaged, "Слишком много серверов в подписке");
    std::vector<ProbeProfile> profiles;
    profiles.reserve(stored->servers.size());
    // The record was read for this call alone, so its strings and outbounds can be moved out
    // instead of copied.
    for (auto& server : stored->servers)
        profiles.push_back({ std::move(server.id), std::move(server.name), std::move(server.outbound) });
    return profiles;
}

base::Result<SubscriptionSummary> get_subscription(const platform::AppHandle& app)
{
    auto stored = TRY(read_stored(app));
    if (!stored)
        return empty_summary();
    return summary(*stored);
}

} // namespace subscription
