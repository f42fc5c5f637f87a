/*
 * Parses the same fuzzed body twice, once into servers and once into plain subscription text, and
 * aborts when the two results disagree.
 */
#include "subscription/share_links.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

// Any body: parsing never crashes, and every line that is neither blank nor a comment is either
// a server or counted as skipped. Servers are numbered in order and carry clean names.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto parsed = subscription::parse_servers_with_skips(body);
    const auto text = subscription::subscription_text(body);
    if (!parsed) {
        const bool known = parsed.error().message == "Сервер вернул неподдерживаемый формат подписки"
            || parsed.error().message
                == "В подписке нет поддерживаемых серверов. Нужны VLESS Reality TCP, XHTTP или "
                   "Hysteria2.";
        // The two messages are told apart by the text: the unsupported format message must come
        // with no text, the no-servers message only with one.
        if (!known || text.has_value() != (parsed.error().message != "Сервер вернул неподдерживаемый формат подписки"))
            std::abort();
        return 0;
    }
    if (!text)
        std::abort();
    std::uint64_t links = 0;
    for (const std::string_view line : subscription::subscription_lines(*text)) {
        if (!line.starts_with('#'))
            ++links;
    }
    // With five lines not starting with "#" and three servers, skipped must be 2.
    if (parsed->servers.size() + parsed->skipped != links || parsed->servers.size() > subscription::MAX_SERVERS)
        std::abort();
    for (std::size_t i = 0; i < parsed->servers.size(); ++i) {
        const auto& server = parsed->servers[i];
        // Ids follow the position among accepted servers, so skipped lines leave no gap: index 0
        // is "server-1".
        if (server.id != fmt::format("server-{}", i + 1) || server.name.empty()
            || server.outbound.at("tag") != "selected-app-vpn")
            std::abort();
        for (const char c : server.name) {
            // Without the cast, a signed char would make UTF-8 bytes from 0x80 up negative and
            // fail non-ASCII names.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                std::abort();
        }
    }
    return 0;
}
