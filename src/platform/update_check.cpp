#include "platform/update_check.h"

#include "base/json.h"
#include "base/rfc3339.h"
#include "base/semver.h"
#include "base/url/url.h"
#include "platform/http.h"
#include "platform/identity.h"

#include <fmt/format.h>

#include <array>
#include <memory>
#include <utility>

namespace platform::updater {

namespace {

// A manifest is a few kilobytes; anything near this is not one.
constexpr std::uint64_t MAX_MANIFEST_BYTES = 1048576;

using Json = nlohmann::json;

// A member that may be absent (or null) but must be text when present.
base::Result<std::optional<std::string>> optional_text(const Json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::nullopt;
    if (!found->is_string())
        return base::fail(base::ErrorKind::damaged, fmt::format("«{}» не строка", key));
    return found->get<std::string>();
}

base::Result<std::string> required_text(const Json& object, const char* key)
{
    auto text = TRY(optional_text(object, key));
    if (!text)
        return base::fail(base::ErrorKind::damaged, fmt::format("нет «{}»", key));
    return std::move(*text);
}

// The download URL and signature of one entry (a platform's or the top level).
base::Result<void> read_entry(const Json& entry, Update& update)
{
    if (!entry.is_object())
        return base::fail(base::ErrorKind::damaged, "запись платформы не объект");
    const std::string url = TRY(required_text(entry, "url"));
    const auto parsed = base::Url::parse(url);
    if (!parsed)
        return base::fail(base::ErrorKind::damaged, "адрес загрузки не разобран");
    update.download_url = parsed->href();
    update.signature = TRY(required_text(entry, "signature"));
    return {};
}

std::string replace_all(std::string text, std::string_view from, std::string_view to)
{
    // The search resumes after the inserted text, so a value that contains the pattern is not
    // expanded again and the loop ends. The pattern must not be empty.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

base::Result<std::optional<Update>> read_manifest(std::string_view body, std::string_view current_version)
{
    const auto manifest = base::parse_json(body);
    if (!manifest || !manifest->is_object())
        return base::fail(base::ErrorKind::damaged, "манифест не JSON-объект");

    Update update;
    auto version = TRY(optional_text(*manifest, "version"));
    if (!version) {
        version = TRY(optional_text(*manifest, "name"));
    }
    if (!version)
        return base::fail(base::ErrorKind::damaged, "нет версии");
    const auto first = version->find_first_not_of('v');
    update.version = first == std::string::npos ? std::string() : version->substr(first);
    const auto offered = base::parse_semver(update.version);
    if (!offered)
        return base::fail(base::ErrorKind::damaged, "версия не по SemVer");

    update.notes = TRY(optional_text(*manifest, "notes"));
    update.pub_date = TRY(optional_text(*manifest, "pub_date"));
    if (update.pub_date && !base::is_rfc3339_date_time(*update.pub_date))
        return base::fail(base::ErrorKind::damaged, "дата не по RFC 3339");

    if (const auto platforms = manifest->find("platforms"); platforms != manifest->end() && !platforms->is_null()) {
        if (!platforms->is_object())
            return base::fail(base::ErrorKind::damaged, "«platforms» не объект");
        const std::string os_arch = fmt::format("{}-{}", TARGET, ARCH);
        const std::string with_bundle = fmt::format("{}-{}", os_arch, BUNDLE_TYPE);
        for (const auto& key : { with_bundle, os_arch }) {
            if (const auto entry = platforms->find(key); entry != platforms->end()) {
                TRY(read_entry(*entry, update));
                update.platform_key = key;
                break;
            }
        }
        if (update.platform_key.empty())
            return base::fail(base::ErrorKind::unsupported, "нет записи для этой платформы");
    } else {
        TRY(read_entry(*manifest, update));
    }

    const auto running = base::parse_semver(current_version);
    if (!running)
        return base::fail(base::ErrorKind::internal, "версия программы не по SemVer");
    if (base::compare_precedence(*offered, *running) <= 0)
        return std::nullopt;
    return update;
}

std::string expand_placeholders(std::string_view endpoint, std::string_view current_version)
{
    const std::array<std::pair<std::string_view, std::string_view>, 4> values = { {
        { "current_version", current_version },
        { "target", TARGET },
        { "arch", ARCH },
        { "bundle_type", BUNDLE_TYPE },
    } };
    std::string text(endpoint);
    for (const auto& [name, value] : values) {
        // The doubled braces are fmt escapes: for "target" the pattern is {{target}}. The loops
        // below cover the same braces percent-encoded, in upper or lower case hex.
        text = replace_all(std::move(text), fmt::format("{{{{{}}}}}", name), value);
        for (const char* open : { "%7B%7B", "%7b%7b" }) {
            for (const char* close : { "%7D%7D", "%7d%7d" })
                text = replace_all(std::move(text), fmt::format("{}{}{}", open, name, close), value);
        }
    }
    return text;
}

// Held as shared const data. The endpoint keeps its placeholders, because the version that fills
// them is known only when check() is called.
struct EndpointCheck::State {
    std::string endpoint;
    http::Client client;
};

EndpointCheck::EndpointCheck(std::shared_ptr<const State> state)
    : m_state(std::move(state))
{
}

std::expected<EndpointCheck, BuildFailure> EndpointCheck::create(
    std::string_view endpoint, const CheckOptions& options, const Settings& settings)
{
    // The test runs on the endpoint as given, before any placeholder is expanded.
    const auto url = base::Url::parse(endpoint);
    if (!url || url->scheme() != "https" || !url->host())
        return std::unexpected(BuildFailure::EndpointRefused);

    http::ClientOptions client_options;
    client_options.connect_timeout = options.connect_timeout;
    client_options.total_timeout = options.request_timeout;
    // Redirects are not followed, so an endpoint has to serve its manifest directly.
    client_options.redirects = http::RedirectPolicy::none();
    client_options.user_agent = fmt::format("TovalkVPN-Updater/{}", VERSION);
    auto client = http::Client::create(std::move(client_options), settings);
    if (!client)
        return std::unexpected(BuildFailure::Client);
    return EndpointCheck(std::make_shared<const State>(State { std::string(endpoint), std::move(*client) }));
}

base::Result<std::optional<Update>> EndpointCheck::check(std::string_view current_version, std::stop_token stop) const
{
    std::string body;
    http::Receiver receiver;
    receiver.on_head = [](const http::Head& head) -> http::Outcome<http::Next> {
        if (head.content_length && *head.content_length > MAX_MANIFEST_BYTES)
            return std::unexpected(http::Failure { http::FailureKind::TooLarge, "манифест слишком большой", 0 });
        return http::Next::Continue;
    };
    receiver.on_chunk = [&body](std::span<const char> chunk) -> http::Outcome<http::Next> {
        if (chunk.size() > MAX_MANIFEST_BYTES - body.size())
            return std::unexpected(http::Failure { http::FailureKind::TooLarge, "манифест слишком большой", 0 });
        body.append(chunk.data(), chunk.size());
        return http::Next::Continue;
    };
    const auto head
        = m_state->client.get(expand_placeholders(m_state->endpoint, current_version), receiver, std::move(stop));
    if (!head)
        return base::fail_raw(base::ErrorKind::system, head.error().detail);
    if (head->status == 204)
        return std::nullopt;
    if (head->status < 200 || head->status > 299)
        return base::fail(base::ErrorKind::system, fmt::format("HTTP {}", head->status));
    return read_manifest(body, current_version);
}

} // namespace platform::updater
