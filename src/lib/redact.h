#pragma once

// Takes secrets out of text that leaves the program for other eyes (the
// diagnostics report a user hands to support): subscription links, server
// addresses, ports, keys and passwords, the user's name and home folder.

#include <string>
#include <string_view>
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
    std::vector<std::string> m_secrets; // longest first
    std::string m_home;
};

} // namespace app
