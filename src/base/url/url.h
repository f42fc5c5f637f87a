#pragma once

// URLs as the WHATWG URL Standard defines them: the basic URL parser (with an optional base URL),
// the URL record with its components, and the serialiser.
//
// Components are kept exactly as the parser leaves them, that is percent-encoded where the
// standard encodes them. Optional components tell "absent" from "empty": "https://h/?" has an
// empty query, "https://h/" has none.

#include "base/url/host.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

enum class FragmentMode { Include, Exclude };

class Url {
public:
    // Nullopt when `input` is not a valid URL, relative to `base` when one is given. Input that
    // is not UTF-8 is read with U+FFFD in place of the ill-formed sequences.
    [[nodiscard]] static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

    // The scheme, lower case, without the ":" ("https").
    [[nodiscard]] const std::string& scheme() const { return m_scheme; }
    // http, https, ws, wss, ftp and file.
    [[nodiscard]] bool is_special() const;

    // Percent-encoded userinfo; empty when absent (the standard does not tell the two apart).
    [[nodiscard]] const std::string& username() const { return m_username; }
    [[nodiscard]] const std::string& password() const { return m_password; }
    [[nodiscard]] bool has_credentials() const { return !m_username.empty() || !m_password.empty(); }

    // Nullopt for URLs without an authority ("mailto:x", "foo:/path"); the empty host of
    // "file:///x" or "foo://" is present with kind Empty.
    [[nodiscard]] const std::optional<Host>& host() const { return m_host; }
    // The port written in the URL, nullopt when none was written or when it was the scheme's
    // default port (which the parser drops).
    [[nodiscard]] std::optional<std::uint16_t> port() const { return m_port; }
    // The explicit port, else the scheme's default port (nullopt for schemes without one).
    [[nodiscard]] std::optional<std::uint16_t> port_or_default() const;

    // An opaque path is the single string after the scheme of URLs such as "mailto:x"; other
    // URLs have a list of segments ("/a/b" is {"a", "b"}).
    [[nodiscard]] bool has_opaque_path() const { return m_opaque_path; }
    [[nodiscard]] const std::string& opaque_path() const { return m_opaque; }
    [[nodiscard]] const std::vector<std::string>& path_segments() const { return m_segments; }

    // Without the leading "?" / "#".
    [[nodiscard]] const std::optional<std::string>& query() const { return m_query; }
    [[nodiscard]] const std::optional<std::string>& fragment() const { return m_fragment; }

    // The serialiser: href() is the whole URL, serialize(FragmentMode::Exclude) the URL without
    // its fragment.
    [[nodiscard]] std::string serialize(FragmentMode mode = FragmentMode::Include) const;
    [[nodiscard]] std::string href() const { return serialize(); }

    // The string forms that the web platform's URL object exposes, for callers and tests that
    // think in those terms: "https:", "example.com", "example.com:8080", "8080" or "", "/a/b",
    // "?q" or "" (also for an empty query), "#f" or "".
    [[nodiscard]] std::string protocol() const { return m_scheme + ":"; }
    [[nodiscard]] std::string hostname() const;
    [[nodiscard]] std::string host_and_port() const;
    [[nodiscard]] std::string port_text() const;
    [[nodiscard]] std::string pathname() const;
    [[nodiscard]] std::string search() const;
    [[nodiscard]] std::string hash() const;
    // The serialised origin: "https://example.com:8443", or "null" for an opaque origin.
    [[nodiscard]] std::string origin() const;

    bool operator==(const Url&) const = default;

private:
    friend class UrlParser;

    std::string m_scheme;
    std::string m_username;
    std::string m_password;
    std::optional<Host> m_host;
    std::optional<std::uint16_t> m_port;
    bool m_opaque_path = false;
    std::string m_opaque;
    std::vector<std::string> m_segments;
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;
};

// The default port of a special scheme ("http" → 80); nullopt for "file" and other schemes.
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme);

} // namespace base
