#include "app/redact.h"

#include <algorithm>

namespace app {

namespace {

constexpr std::size_t SHORT_SECRET = 6;

bool is_word_byte(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool is_scheme_byte(char c) { return is_word_byte(c) || c == '+' || c == '-' || c == '.'; }

// Replaces every occurrence of `needle`; with `whole_token`, only those that
// touch no letter or digit on either side.
std::string replace_all(std::string_view text, std::string_view needle, std::string_view by, bool whole_token)
{
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (true) {
        std::size_t found = text.find(needle, at);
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

void Redactor::add_secret(std::string_view secret)
{
    if (secret.empty())
        return;
    auto& same_length = m_by_length[secret.size()];
    if (same_length.contains(secret))
        return;
    same_length.insert(m_storage.emplace_back(secret));
    auto& lengths = m_lengths_by_first[static_cast<unsigned char>(secret.front())];
    if (std::ranges::find(lengths, secret.size()) == lengths.end()) {
        lengths.push_back(secret.size());
        std::ranges::sort(lengths, std::greater<>());
    }
}

void Redactor::set_home(std::string_view home)
{
    while (home.size() > 1 && home.back() == '/')
        home.remove_suffix(1);
    m_home = home.size() > 1 ? std::string(home) : std::string();
}

std::string Redactor::replace_secrets(std::string_view text) const
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::size_t matched = 0;
        for (std::size_t length : m_lengths_by_first[static_cast<unsigned char>(text[at])]) {
            if (length > text.size() - at)
                continue;
            const std::string_view candidate = text.substr(at, length);
            if (!m_by_length.at(length).contains(candidate))
                continue;
            // Short secrets only as whole tokens.
            const bool whole = (at == 0 || !is_word_byte(text[at - 1]))
                && (at + length == text.size() || !is_word_byte(text[at + length]));
            if (length < SHORT_SECRET && !whole)
                continue;
            matched = length;
            break;
        }
        if (matched) {
            out.append(REDACTED);
            at += matched;
        } else {
            out.push_back(text[at++]);
        }
    }
    return out;
}

std::string Redactor::apply(std::string_view text) const
{
    std::string out(text);
    if (!m_home.empty())
        out = replace_all(out, m_home, "~", true);
    out = replace_links(out);
    out = replace_secrets(out);
    return replace_uuids(out);
}

} // namespace app
