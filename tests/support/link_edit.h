#pragma once

// Small edits of a share link's query and fragment, for tests that vary a working link.

#include <string>

namespace link_edit {

// `link` with its query pair `key` set to `value` (added before the fragment when missing).
inline std::string with_param(std::string link, const std::string& key, const std::string& value)
{
    const auto query = link.find('?');
    const auto fragment = link.find('#');
    const auto end = fragment == std::string::npos ? link.size() : fragment;
    for (auto at = query; at != std::string::npos && at < end; at = link.find('&', at + 1)) {
        if (link.compare(at + 1, key.size() + 1, key + "=") != 0)
            continue;
        const auto from = at + 1 + key.size() + 1;
        auto to = link.find_first_of("&#", from);
        to = to == std::string::npos ? link.size() : to;
        return link.replace(from, to - from, value);
    }
    const std::string pair = (query == std::string::npos ? "?" : "&") + key + "=" + value;
    return link.insert(end, pair);
}

// `link` without its query pair `key`.
inline std::string without_param(std::string link, const std::string& key)
{
    const auto query = link.find('?');
    for (auto at = query; at != std::string::npos; at = link.find('&', at + 1)) {
        if (link.compare(at + 1, key.size() + 1, key + "=") != 0)
            continue;
        auto to = link.find_first_of("&#", at + 1);
        to = to == std::string::npos ? link.size() : to;
        if (link[at] == '?' && to < link.size() && link[to] == '&')
            return link.erase(at + 1, to - at); // the first pair: keep "?" and drop the "&" after it
        return link.erase(at, to - at);
    }
    return link;
}

// `link` with its display name (the fragment) replaced by `name`.
inline std::string named(std::string link, const std::string& name)
{
    const auto fragment = link.find('#');
    return link.substr(0, fragment) + "#" + name;
}

// `link` with the text `from` (its first occurrence) replaced by `to`.
inline std::string replaced(std::string link, const std::string& from, const std::string& to)
{
    const auto at = link.find(from);
    return at == std::string::npos ? link : link.replace(at, from.size(), to);
}

} // namespace link_edit
