#pragma once

// Takes secrets out of text that leaves the program for other eyes (the
// diagnostics report a user hands to support): subscription links, server
// addresses, ports, keys and passwords, the user's name and home folder.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app {

// What stands in the report where a secret was.
inline constexpr std::string_view REDACTED = "[скрыто]";

class Redactor {
public:
    Redactor();

    // A known secret. Six bytes and longer are taken out wherever they occur;
    // shorter ones only as whole tokens (not touching a letter or a digit), so
    // that a short id like "a1" does not eat every "a1" inside other words.
    // Its JSON-escaped spellings count too: a record may quote a document
    // that carried the secret.
    void add_secret(std::string_view secret);
    // The home folder: a path under it keeps its tail after "~".
    void set_home(std::string_view home);

    // `text` with the home folder turned into "~", every known secret, every
    // link ("scheme://…" up to white space) and every UUID-shaped token
    // replaced by REDACTED. Secrets that overlap or touch one another
    // become one REDACTED, so that no piece of either is left.
    std::string apply(std::string_view text) const;

private:
    // All secrets in one trie: at each byte of the text, one walk down the
    // trie finds every secret that starts there, and it stops at the first
    // byte no secret continues with, which for ordinary text is the first.
    // A subscription of a hundred servers brings hundreds of secrets, and a
    // pass per secret over every text would cost that many times more.
    struct Node {
        std::vector<std::pair<unsigned char, std::uint32_t>> children; // sorted by byte
        bool secret_ends = false;
    };

    void add_one(std::string_view secret);
    // The end of the longest secret that starts at `at` and may be taken
    // out there, or `at` when there is none.
    std::size_t match_end(std::string_view text, std::size_t at) const;
    std::string replace_secrets(std::string_view text) const;

    std::vector<Node> m_nodes; // m_nodes[0] is the root
    std::string m_home;
};

} // namespace app
