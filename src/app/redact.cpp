/*
 * Hides private text in two ways: by known values, held in a byte trie that add_secret fills, and
 * by shape, for links and UUIDs. A Redactor is filled first through add_secret and set_home; apply
 * then runs its passes in a fixed order, each over the previous one's output, and changes no
 * state.
 */
#include "app/redact.h"

#include "base/json.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace app {

namespace {

// Counted in bytes, not characters: three Cyrillic letters in UTF-8 already make six and are
// matched inside words.
constexpr std::size_t SHORT_SECRET = 6;

bool is_word_byte(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_scheme_byte(char c)
{
    return is_word_byte(c) || c == '+' || c == '-' || c == '.';
}

// Replaces every occurrence of `needle`; with `whole_token`, only those that
// touch no letter or digit on either side.
std::string replace_all(std::string_view text, std::string_view needle, std::string_view by, bool whole_token)
{
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (true) {
        std::size_t found = text.find(needle, at);
        // A rejected hit moves only the search, not `at`, so the skipped text is still copied with
        // the next piece or the tail.
        while (found != std::string_view::npos && whole_token
            && ((found > 0 && is_word_byte(text[found - 1]))
                || (found + needle.size() < text.size() && is_word_byte(text[found + needle.size()]))))
            found = text.find(needle, found + 1);
        if (found == std::string_view::npos)
            break;
        out.append(text.substr(at, found - at));
        out.append(by);
        at = found + needle.size();
    }
    out.append(text.substr(at));
    return out;
}

// "scheme://…" up to the next white space.
std::string replace_links(std::string_view text)
{
    std::string out;
    std::size_t at = 0;
    for (std::size_t found = text.find("://"); found != std::string_view::npos; found = text.find("://", at)) {
        std::size_t begin = found;
        while (begin > at && is_scheme_byte(text[begin - 1]))
            --begin;
        std::size_t end = found + 3;
        while (end < text.size() && !is_space(text[end]))
            ++end;
        out.append(text.substr(at, begin - at));
        out.append(REDACTED);
        at = end;
    }
    out.append(text.substr(at));
    return out;
}

// 8-4-4-4-12 hexadecimal digits, whatever the version.
bool uuid_at(std::string_view text, std::size_t at)
{
    constexpr std::string_view shape = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
    // The subtraction is unsigned, so `at` must not lie past the end of the text.
    if (text.size() - at < shape.size())
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == '-' ? text[at + i] != '-' : !is_hex(text[at + i]))
            return false;
    }
    return true;
}

std::string replace_uuids(std::string_view text)
{
    // Must equal the length of the shape in uuid_at: 32 digits and 4 dashes.
    constexpr std::size_t length = 36;
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        if (uuid_at(text, at)) {
            out.append(REDACTED);
            at += length;
        } else {
            out.push_back(text[at++]);
        }
    }
    return out;
}

} // namespace

// The root exists from the start, so walks from index 0 are valid even with no secrets.
Redactor::Redactor()
    : m_nodes(1)
{
}

void Redactor::add_secret(std::string_view secret)
{
    if (secret.empty())
        return;
    add_one(secret);
    // As a JSON string would carry it: quotes, backslashes and control
    // characters escaped, non-ASCII as it is or as \u escapes, and "/" as
    // "\/" the way some writers put it.
    using Json = nlohmann::json;
    const Json value = std::string(secret);
    for (bool ascii : { false, true }) {
        std::string quoted = base::dump_json_lossy(value, ascii ? base::NonAscii::Escaped : base::NonAscii::AsIs);
        // Drops the quotes that the JSON dump puts around the string.
        std::string_view escaped = std::string_view(quoted).substr(1, quoted.size() - 2);
        if (escaped != secret)
            add_one(escaped);
        // For "a/b" this adds "a\/b". Both rounds may add the same spelling, which only marks the
        // same node again.
        if (escaped.find('/') != std::string_view::npos)
            add_one(replace_all(escaped, "/", "\\/", false));
    }
}

void Redactor::add_one(std::string_view secret)
{
    std::uint32_t node = 0;
    for (char c : secret) {
        const auto byte = static_cast<unsigned char>(c);
        auto& children = m_nodes[node].children;
        // Inserting at the lower bound keeps the children sorted, which the binary search here and
        // in match_end relies on. After "ab", adding "ac" reuses the node for "a" and creates one
        // new node.
        auto found = std::ranges::lower_bound(children, byte, {}, &std::pair<unsigned char, std::uint32_t>::first);
        if (found == children.end() || found->first != byte) {
            const auto added = static_cast<std::uint32_t>(m_nodes.size());
            children.insert(found, { byte, added });
            // `children` may move with the vector below; it is not used again.
            m_nodes.emplace_back();
            node = added;
        } else {
            node = found->second;
        }
    }
    m_nodes[node].secret_ends = true;
}

void Redactor::set_home(std::string_view home)
{
    // "/home/anna/" is kept as "/home/anna"; "/" alone leaves the home empty, and apply then skips
    // that step.
    while (home.size() > 1 && home.back() == '/')
        home.remove_suffix(1);
    m_home = home.size() > 1 ? std::string(home) : std::string();
}

std::size_t Redactor::match_end(std::string_view text, std::size_t at) const
{
    std::size_t end = at;
    std::uint32_t node = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto& children = m_nodes[node].children;
        auto found = std::ranges::lower_bound(children, byte, {}, &std::pair<unsigned char, std::uint32_t>::first);
        if (found == children.end() || found->first != byte)
            break;
        node = found->second;
        if (!m_nodes[node].secret_ends)
            continue;
        // The walk goes on after a hit, so the longest acceptable secret wins and a longer one
        // that breaks off keeps the earlier end. With the secret "443", ":443 " matches but "4430"
        // does not, as a digit follows.
        const std::size_t length = i + 1 - at;
        // Short secrets only as whole tokens.
        const bool whole
            = (at == 0 || !is_word_byte(text[at - 1])) && (i + 1 == text.size() || !is_word_byte(text[i + 1]));
        if (length >= SHORT_SECRET || whole)
            end = i + 1;
    }
    return end;
}

std::string Redactor::replace_secrets(std::string_view text) const
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = match_end(text, at);
        if (end == at) {
            out.push_back(text[at++]);
            continue;
        }
        // A secret that starts inside this one and reaches past it is
        // hidden in the same stretch.
        for (std::size_t inner = at + 1; inner < end; ++inner)
            end = std::max(end, match_end(text, inner));
        out.append(REDACTED);
        at = end;
    }
    return out;
}

std::string Redactor::apply(std::string_view text) const
{
    std::string out(text);
    // Home goes before the secrets: with "anna" also a secret, "/home/anna/x" would otherwise turn
    // into "/home/[скрыто]/x" and no longer match. UUIDs go last, so that a longer secret
    // containing one is still whole when it is looked up.
    if (!m_home.empty())
        out = replace_all(out, m_home, "~", true);
    out = replace_links(out);
    out = replace_secrets(out);
    return replace_uuids(out);
}

} // namespace app
