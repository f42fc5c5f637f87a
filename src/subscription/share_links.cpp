/*
 * Turns a downloaded subscription body into server records that hold a ready outbound description.
 * The body is first brought to plain text, as it stands or out of base64, then split into trimmed
 * lines, and each line is handed to the parser for its scheme. Both parsers split the link through
 * one helper, read its parameters through a lookup that refuses repeated keys, and write the
 * accepted values into a JSON outbound through the shared schema names. A link that fails a check
 * costs its own line and no more, unless no line yields a server, which fails the whole body. No
 * state is kept between calls; the number of servers accepted so far travels as an index and
 * numbers the next record.
 */
#include "subscription/share_links.h"

#include "base/ascii.h"
#include "base/base64.h"
#include "base/url/percent_encoding.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "transport/outbound_schema.h"
#include "transport/xhttp_extra.h"

#include <fmt/format.h>

#include <array>
#include <optional>

namespace subscription {
namespace {

namespace schema = transport::schema;

// Counted in characters, not bytes: a name of 80 Cyrillic letters fits, though it takes 160 bytes.
constexpr std::size_t NAME_CHARACTERS = 80;
// The byte limits here and below apply to decoded values, so an escape such as "%2F" in a link
// counts as one byte.
constexpr std::size_t MAX_XHTTP_PATH_BYTES = 2048;
constexpr std::size_t MAX_XHTTP_HOST_BYTES = 253;
constexpr std::size_t MAX_HYSTERIA2_PASSWORD_BYTES = 4096;
constexpr std::uint16_t HYSTERIA2_DEFAULT_PORT = 443;

// The whitespace that may be wrapped into a base64 body. A no-break space is not in the set, so it
// stays in the text handed to the decoder.
bool is_ascii_whitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Plain text whose lines carry links is read as it is; anything else must be base64 of such text.
std::optional<std::string> decode_base64_body(std::string_view body)
{
    // Base64 is often broken into lines of fixed width, so whitespace is taken out everywhere, not
    // just at the ends.
    std::string compact;
    compact.reserve(body.size());
    for (const char c : body) {
        if (!is_ascii_whitespace(c))
            compact += c;
    }
    // Providers write all four forms; the first that decodes wins.
    constexpr std::array VARIANTS = { base::Base64Variant::Standard, base::Base64Variant::StandardNoPadding,
        base::Base64Variant::UrlSafe, base::Base64Variant::UrlSafeNoPadding };
    // The two alphabets differ in two symbols and agree on the rest, so text that uses neither of
    // those symbols gives the same bytes under both, and the order of attempts does not change the
    // result.
    for (const auto variant : VARIANTS) {
        if (auto decoded = base::base64_decode(compact, variant))
            return decoded;
    }
    return std::nullopt;
}

// The host as the URL parser serialises it. VLESS and Hysteria2 are not schemes the URL standard
// knows, so their hosts stay opaque and keep the case they were written in; server addresses are
// compared and shown in lower case, so ASCII letters outside percent escapes are lowered here.
std::string server_host(const base::Url& url)
{
    // With the loop's own step, adding 2 passes over a whole escape, so its hex digits keep their
    // case: "EX%C3%A9.COM" becomes "ex%C3%A9.com". A "%" close to the end moves the index past the
    // size and ends the loop.
    std::string host = url.hostname();
    for (std::size_t i = 0; i < host.size(); ++i) {
        if (host[i] == '%')
            i += 2;
        else
            host[i] = base::ascii::to_lower(host[i]);
    }
    return host;
}

// Needed on decoded values: "%0A" in a link looks harmless as written but has become a real line
// feed by the time the value is checked.
bool contains_line_break(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// The query is decoded before the URL is moved into the result, since it is read out of that URL.
// A link without a query gives an empty list, so each later lookup falls back to its default.
std::optional<ParsedLink> parse_link(std::string_view line)
{
    auto url = base::Url::parse(line);
    if (!url)
        return std::nullopt;
    auto query = base::parse_form_urlencoded(url->query().value_or(""));
    return ParsedLink { std::move(*url), std::move(query) };
}

std::string display_name(const ParsedLink& link, std::size_t index)
{
    return safe_server_name(link.url.fragment().value_or(""), index);
}

// Ids follow position among the accepted servers, index 0 giving "server-1". The same id may
// therefore mean another server after a refresh, which is why refreshed_selection compares names
// and addresses instead of ids.
std::string server_id(std::size_t index)
{
    return fmt::format("server-{}", index + 1);
}

// The protocols of a comma-separated "alpn", each one of those the cores share; null for none.
base::Result<nlohmann::json> alpn_protocols(std::string_view alpn)
{
    // Null tells the caller to leave the member out altogether, which differs from writing an
    // empty list.
    if (alpn.empty())
        return nullptr;
    nlohmann::json protocols = nlohmann::json::array();
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = alpn.find(',', start);
        // Without a further comma the count is npos and the rest of the text is taken. For
        // "h2,http/1.1" the first item is "h2", the next search starts at 3 and the last item is
        // "http/1.1". A trailing comma leaves an empty item, which the comparison below refuses;
        // spaces around an item are refused as well.
        const std::string_view item = alpn.substr(start, comma == std::string_view::npos ? comma : comma - start);
        if (item != "http/1.1" && item != "h2" && item != "h3")
            return base::fail(base::ErrorKind::unsupported, "Неподдерживаемый ALPN");
        protocols.push_back(item);
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return protocols;
}

// Reads and checks all the parameters before the first write to the outbound, so a failure leaves
// the outbound as it was passed in.
base::Result<void> set_xhttp_transport(const ParsedLink& link, nlohmann::json& outbound)
{
    // The fallback stands in for a missing key alone. A bare "mode=" yields an empty string, which
    // matches no mode and is refused; a bare "path=" fails the check below in the same way.
    const std::string mode = TRY(single_query_value(link, "mode", "auto"));
    if (mode != "auto" && mode != "stream-one" && mode != "packet-up" && mode != "stream-up")
        return base::fail(base::ErrorKind::unsupported, "Неподдерживаемый режим XHTTP");
    const std::string path = TRY(single_query_value(link, "path", "/"));
    const std::string host = TRY(single_query_value(link, "host", ""));
    // The emptiness test has to come first, because front() on an empty string is undefined. An
    // empty host, unlike an empty path, is accepted.
    if (path.empty() || path.front() != '/' || path.size() > MAX_XHTTP_PATH_BYTES || contains_line_break(path)
        || host.size() > MAX_XHTTP_HOST_BYTES || contains_line_break(host))
        return base::fail(base::ErrorKind::damaged, "Некорректные параметры XHTTP");
    const std::string extra_text = TRY(single_query_value(link, "extra", ""));
    nlohmann::json extra = TRY(transport::parse_xhttp_extra(extra_text));
    schema::set(outbound, schema::TRANSPORT_TYPE, schema::TRANSPORT_XHTTP);
    schema::set(outbound, schema::TRANSPORT_PATH, path);
    schema::set(outbound, schema::TRANSPORT_HOST, host);
    schema::set(outbound, schema::TRANSPORT_MODE, mode);
    schema::set(outbound, schema::TRANSPORT_EXTRA, std::move(extra));
    return {};
}

} // namespace

std::vector<std::string_view> subscription_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // The comparison admits start == size, where substr is still valid and gives an empty line.
    // With no line feed left, end becomes the size and start one more, which ends the loop.
    // "a\r\n\nb" gives "a", an empty line that is dropped, and "b".
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        line = base::trim_unicode_whitespace(line);
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

base::Result<std::string> single_query_value(const ParsedLink& link, std::string_view key, std::string_view fallback)
{
    // The scan runs to the end instead of stopping at the first match, so that a repeated key is
    // noticed even when both values agree. The pointer refers to the string inside the link and is
    // copied on return.
    const std::string* found = nullptr;
    for (const auto& [name, value] : link.query) {
        if (name != key)
            continue;
        if (found != nullptr)
            return base::fail(base::ErrorKind::damaged, fmt::format("Поле {} повторяется в профиле", key));
        found = &value;
    }
    return found != nullptr ? *found : std::string(fallback);
}

std::string safe_server_name(std::string_view fragment, std::size_t index)
{
    // Percent escapes can spell any bytes, so invalid UTF-8 is replaced before the text is walked
    // by code point.
    const std::string decoded = base::utf8_replace_invalid(base::percent_decode(fragment));
    std::string printable;
    std::size_t at = 0;
    while (at < decoded.size()) {
        const std::size_t begin = at;
        const char32_t c = base::next_code_point(decoded, at);
        // Drops the control ranges 0x00 to 0x1F and 0x7F to 0x9F and copies the bytes of
        // everything else unchanged: "A%0AB" is shown as "AB".
        if (c >= 0x20 && (c < 0x7F || c > 0x9F))
            printable.append(decoded, begin, at - begin);
    }
    // Cutting comes before trimming, so a cut that falls just after a space leaves no space at the
    // end. Leading spaces still count towards the limit.
    const std::string_view trimmed = base::trim_unicode_whitespace(base::utf8_prefix(printable, NAME_CHARACTERS));
    if (trimmed.empty())
        return fmt::format("Сервер {}", index + 1);
    return std::string(trimmed);
}

// Required parts and supported combinations are checked first, then the outbound is filled. Checks
// on ALPN and XHTTP parameters come while it is being filled, but the object is local, so a late
// failure discards it whole. When called for a subscription body, the error text is dropped and
// the line is merely counted.
base::Result<StoredServer> parse_vless(std::string_view line, std::size_t index)
{
    const auto parsed = parse_link(line);
    if (!parsed || parsed->url.scheme() != "vless" || !parsed->url.host())
        return base::fail(base::ErrorKind::damaged, "Некорректный VLESS-профиль");
    const ParsedLink& link = *parsed;
    const base::Url& url = link.url;
    if (!url.port())
        return base::fail(base::ErrorKind::damaged, "В VLESS-профиле отсутствует порт");

    // Parsing serves as a check here; the outbound receives the decoded text as the link spelled
    // it, not a normalised form.
    const std::string uuid = base::percent_decode(url.username());
    if (!base::is_valid_utf8(uuid) || !base::parse_uuid(uuid))
        return base::fail(base::ErrorKind::damaged, "Некорректный UUID в VLESS-профиле");

    const std::string security = TRY(single_query_value(link, "security", ""));
    const std::string type = TRY(single_query_value(link, "type", "tcp"));
    const bool reality = security == "reality";
    const bool xhttp = type == "xhttp";
    // Settles the security setting before the transport: "tls" passes with "xhttp" alone, and a
    // missing "security" is refused. Reality passes here with any type, so an unsupported one is
    // caught by the transport check further down.
    if (!reality && !(security == "tls" && xhttp))
        return base::fail(base::ErrorKind::unsupported, "Поддерживаются VLESS Reality и XHTTP с TLS");

    const std::string encryption = TRY(single_query_value(link, "encryption", "none"));
    if (encryption != "none")
        return base::fail(base::ErrorKind::unsupported, "Неподдерживаемое шифрование VLESS");

    // Both spellings are looked up, and a link passes when each is missing, "0" or "false". An
    // empty value is refused here, while parse_hysteria2 lets it through.
    for (const std::string_view key : { "insecure", "allowInsecure" }) {
        const std::string value = TRY(single_query_value(link, key, "0"));
        if (value != "0" && value != "false")
            return base::fail(base::ErrorKind::unsupported, "Проверка TLS-сертификата обязательна");
    }

    // "raw" is handled exactly like "tcp": neither adds transport members to the outbound.
    if (type != "tcp" && type != "raw" && !xhttp)
        return base::fail(base::ErrorKind::unsupported, "Неподдерживаемый транспорт VLESS");

    const std::string sni = TRY(single_query_value(link, "sni", ""));
    const std::string public_key = TRY(single_query_value(link, "pbk", ""));
    if (sni.empty() || (reality && public_key.empty()))
        return base::fail(base::ErrorKind::damaged, "В Reality-профиле отсутствуют SNI или публичный ключ");

    // The flow is either empty or the single accepted value, and with XHTTP it has to be empty.
    const std::string flow = TRY(single_query_value(link, "flow", ""));
    if ((!flow.empty() && flow != "xtls-rprx-vision") || (!flow.empty() && xhttp))
        return base::fail(base::ErrorKind::unsupported, "VLESS-профиль использует неподдерживаемый flow");

    std::string name = display_name(link, index);
    std::string server = server_host(url);
    if (server.empty())
        return base::fail(base::ErrorKind::damaged, "В VLESS-профиле отсутствует сервер");

    const std::string fingerprint = TRY(single_query_value(link, "fp", "chrome"));
    const std::string short_id = TRY(single_query_value(link, "sid", ""));
    nlohmann::json outbound;
    schema::set(outbound, schema::TYPE, schema::TYPE_VLESS);
    schema::set(outbound, schema::TAG_MEMBER, schema::TAG);
    schema::set(outbound, schema::SERVER, std::move(server));
    schema::set(outbound, schema::SERVER_PORT, *url.port());
    schema::set(outbound, schema::UUID, uuid);
    // Both accepted security settings share these TLS members. The branch below adds what tells
    // them apart.
    schema::set(outbound, schema::TLS_ENABLED, true);
    schema::set(outbound, schema::TLS_SERVER_NAME, sni);
    schema::set(outbound, schema::UTLS_ENABLED, true);
    schema::set(outbound, schema::UTLS_FINGERPRINT, fingerprint);
    // ALPN is looked up in the TLS branch alone, so an "alpn" in a Reality link has no effect, not
    // even a refusal for an unknown protocol.
    if (reality) {
        schema::set(outbound, schema::REALITY_ENABLED, true);
        schema::set(outbound, schema::REALITY_PUBLIC_KEY, public_key);
        schema::set(outbound, schema::REALITY_SHORT_ID, short_id);
    } else {
        const std::string alpn = TRY(single_query_value(link, "alpn", ""));
        nlohmann::json protocols = TRY(alpn_protocols(alpn));
        if (!protocols.is_null())
            schema::set(outbound, schema::TLS_ALPN, std::move(protocols));
    }
    if (!flow.empty())
        schema::set(outbound, schema::FLOW, flow);
    if (xhttp)
        TRY(set_xhttp_transport(link, outbound));
    // Reality over XHTTP is labelled "VLESS XHTTP" as well. The label is more than display text:
    // it is stored, and refreshed_selection compares it, so a changed wording would keep
    // previously stored servers from matching on refresh.
    return StoredServer { server_id(index), std::move(name), xhttp ? "VLESS XHTTP" : "VLESS Reality",
        std::move(outbound) };
}

// Differs from parse_vless in what may be left out: a missing port and a missing "sni" have
// defaults here, taken from the constant and from the server's own host.
base::Result<StoredServer> parse_hysteria2(std::string_view line, std::size_t index)
{
    const auto parsed = parse_link(line);
    if (!parsed)
        return base::fail(base::ErrorKind::damaged, "Некорректный профиль Hysteria2");
    const ParsedLink& link = *parsed;
    const base::Url& url = link.url;
    if (url.scheme() != "hy2" && url.scheme() != "hysteria2")
        return base::fail(base::ErrorKind::unsupported, "Некорректный протокол");
    std::string server = server_host(url);
    if (server.empty())
        return base::fail(base::ErrorKind::damaged, "В профиле отсутствует сервер");

    // The authentication text is "user" or "user:password", as the client wrote it.
    std::string password = url.password().empty() ? url.username() : url.username() + ":" + url.password();
    // Decoding follows the joining, so escapes in either half are resolved in one go:
    // "user:p%40ss" becomes "user:p@ss".
    password = base::percent_decode(password);
    if (!base::is_valid_utf8(password))
        return base::fail(base::ErrorKind::damaged, "Некорректный пароль Hysteria2");
    // The explicit length 3 is needed because the set starts with a NUL; built from the bare
    // literal, the view would be empty and the search would find nothing.
    if (password.empty() || password.size() > MAX_HYSTERIA2_PASSWORD_BYTES
        || password.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos)
        return base::fail(base::ErrorKind::damaged, "В профиле отсутствует корректный пароль");

    for (const std::string_view key : { "insecure", "allowInsecure" }) {
        const std::string value = TRY(single_query_value(link, key, "0"));
        if (!value.empty() && value != "0" && value != "false")
            return base::fail(base::ErrorKind::unsupported, "Профили без проверки TLS не поддерживаются");
    }
    // Refused instead of ignored, since the outbound built below has no place for them and the
    // link's demand would be lost silently. A key with an empty value counts as absent.
    for (const std::string_view key : { "mport", "pinSHA256" }) {
        const std::string value = TRY(single_query_value(link, key, ""));
        if (!value.empty())
            return base::fail(base::ErrorKind::unsupported, "Неподдерживаемые параметры Hysteria2");
    }

    const std::string sni = TRY(single_query_value(link, "sni", server));
    nlohmann::json outbound;
    schema::set(outbound, schema::TYPE, schema::TYPE_HYSTERIA2);
    schema::set(outbound, schema::TAG_MEMBER, schema::TAG);
    schema::set(outbound, schema::SERVER, server);
    schema::set(outbound, schema::SERVER_PORT, url.port().value_or(HYSTERIA2_DEFAULT_PORT));
    schema::set(outbound, schema::PASSWORD, std::move(password));
    schema::set(outbound, schema::TLS_ENABLED, true);
    schema::set(outbound, schema::TLS_SERVER_NAME, sni);
    const std::string obfs = TRY(single_query_value(link, "obfs", ""));
    if (!obfs.empty()) {
        const std::string obfs_password = TRY(single_query_value(link, "obfs-password", ""));
        if (obfs != "salamander" || obfs_password.empty())
            return base::fail(base::ErrorKind::unsupported, "Неподдерживаемая маскировка Hysteria2");
        schema::set(outbound, schema::OBFS_TYPE, "salamander");
        schema::set(outbound, schema::OBFS_PASSWORD, obfs_password);
    }
    return StoredServer { server_id(index), display_name(link, index), "Hysteria2", std::move(outbound) };
}

// The two forms cannot be confused, because ":" belongs to neither base64 alphabet. A body that
// holds "://" but is not UTF-8 still goes on to the decoder.
base::Result<std::string> subscription_text(std::string_view body)
{
    // "://" holds neither whitespace nor a line feed, so some line contains it exactly when the
    // body does.
    if (body.find("://") != std::string_view::npos && base::is_valid_utf8(body))
        return std::string(body);
    auto text = decode_base64_body(body);
    if (!text || !base::is_valid_utf8(*text))
        return base::fail(base::ErrorKind::unsupported, "Сервер вернул неподдерживаемый формат подписки");
    return std::move(*text);
}

base::Result<ParsedServers> parse_servers_with_skips(std::string_view body)
{
    // The lines are views into this string, so it has to live until the loop is done.
    const std::string text = TRY(subscription_text(body));
    const std::vector<std::string_view> lines = subscription_lines(text);

    ParsedServers result;
    for (const std::string_view line : lines) {
        // Comment lines are passed over without being counted. Lines arrive trimmed, so an
        // indented "#" is recognised too.
        if (line.starts_with('#'))
            continue;
        const std::size_t separator = line.find("://");
        if (separator == std::string_view::npos) {
            ++result.skipped;
            continue;
        }
        // Once the list is full every further line is skipped, valid or not, so there is no
        // point in parsing it.
        if (result.servers.size() == MAX_SERVERS) {
            ++result.skipped;
            continue;
        }
        std::string scheme(line.substr(0, separator));
        for (char& c : scheme)
            c = base::ascii::to_lower(c);
        // Counts accepted servers, not lines, so skipped lines leave no gaps: a valid link, an
        // unknown scheme and another valid link give "server-1" and "server-2" with one skipped.
        const std::size_t index = result.servers.size();
        // Holds one of three outcomes: empty for an unknown scheme, an error for a refused link,
        // or a record. The first two both end up in the skipped count.
        std::optional<base::Result<StoredServer>> server;
        if (scheme == "vless")
            server = parse_vless(line, index);
        else if (scheme == "hysteria2" || scheme == "hy2")
            server = parse_hysteria2(line, index);
        if (server && *server)
            result.servers.push_back(std::move(**server));
        else
            ++result.skipped;
    }
    // Also reached for a body made of nothing but comments. Callers can therefore rely on a
    // successful result holding at least one server.
    if (result.servers.empty())
        return base::fail(base::ErrorKind::unsupported,
            "В подписке нет поддерживаемых серверов. Нужны VLESS Reality TCP, XHTTP или Hysteria2.");
    return result;
}

} // namespace subscription
