#pragma once

// Share links and subscription bodies: turns the body a subscription link returns into the
// servers the client can run. A body lists one share link per line, as plain text or base64.
// Only VLESS with Reality (over TCP or XHTTP), VLESS with TLS over XHTTP, and Hysteria2 are
// accepted, and only with certificate checks on; every other line is counted as skipped.

#include "base/result.h"
#include "base/url/form_urlencoded.h"
#include "base/url/url.h"
#include "subscription/store.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace subscription {

struct ParsedServers {
    std::vector<StoredServer> servers; // body order, at most MAX_SERVERS
    std::uint64_t skipped = 0; // lines that did not yield a server (comments excluded)
};

// Decodes a whole body. Fails only with "Сервер вернул неподдерживаемый формат подписки" (neither
// plain links nor base64) or with the no-supported-servers message; bad lines are skipped.
[[nodiscard]] base::Result<ParsedServers> parse_servers_with_skips(std::string_view body);

// The text whose lines are the links: the body itself when it is UTF-8 and some line holds
// "://", otherwise the body decoded from base64 (whitespace removed, four alphabets tried in
// turn). Fails with "Сервер вернул неподдерживаемый формат подписки".
[[nodiscard]] base::Result<std::string> subscription_text(std::string_view body);

// The lines of `text` (split at line feeds), each trimmed of surrounding whitespace, empty ones
// dropped. The views point into `text`.
[[nodiscard]] std::vector<std::string_view> subscription_lines(std::string_view text);

// One share link. `index` is the number of servers accepted before this one; it numbers the
// record ("server-{index + 1}") and the fallback display name. `parse_vless` takes VLESS with Reality
// (over TCP or XHTTP) and VLESS with TLS over XHTTP.
[[nodiscard]] base::Result<StoredServer> parse_vless(std::string_view line, std::size_t index);
[[nodiscard]] base::Result<StoredServer> parse_hysteria2(std::string_view line, std::size_t index);

// A link parsed once, with its query decoded as form data.
struct ParsedLink {
    base::Url url;
    base::FormPairs query;
};

// The value of the one query pair named `key` (exact, case-sensitive), `fallback` when there is
// none, and "Поле {key} повторяется в профиле" when the link names it more than once.
[[nodiscard]] base::Result<std::string> single_query_value(
    const ParsedLink& link, std::string_view key, std::string_view fallback);

// The display name from a link's fragment as it appears in the URL (percent-encoded): decoded,
// control characters dropped, cut to 80 characters, trimmed. Empty gives "Сервер {index + 1}".
[[nodiscard]] std::string safe_server_name(std::string_view fragment, std::size_t index);

} // namespace subscription
