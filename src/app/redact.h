#pragma once

// Takes secrets out of text that leaves the program for other eyes (the
// diagnostics report a user hands to support): subscription links, server
// addresses, ports, keys and passwords, the user's name and home folder.

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace app {

// What stands in the report where a secret was.
inline constexpr std::string_view REDACTED = "[скрыто]";

class Redactor {
public:
    // A known secret. Six bytes and longer are taken out wherever they occur;
    // shorter ones only as whole tokens (not touching a letter or a digit), so
    // that a short id like "a1" does not eat every "a1" inside other words.
    void add_secret(std::string_view secret);
    // The home folder: a path under it keeps its tail after "~".
    void set_home(std::string_view home);

    // `text` with the home folder turned into "~", every known secret, every
    // link ("scheme://…" up to white space) and every UUID-shaped token
    // replaced by REDACTED.
    std::string apply(std::string_view text) const;

private:
    // One pass over the text finds every secret: at each byte, only the
    // lengths of secrets that start with that byte are looked up. A
    // subscription of a hundred servers brings hundreds of secrets, and a
    // pass per secret over every text would cost that many times more.
    std::string replace_secrets(std::string_view text) const;

    std::deque<std::string> m_storage; // the secrets; views below point into it
    // Secrets by length, longest first, so that "host:port" wins over "host".
    std::map<std::size_t, std::unordered_set<std::string_view>, std::greater<>> m_by_length;
    // For each first byte, the lengths of the secrets that start with it.
    std::array<std::vector<std::size_t>, 256> m_lengths_by_first;
    std::string m_home;
};

} // namespace app
