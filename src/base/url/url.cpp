/*
 * Parses text into a Url, optionally against a base, and turns a Url back into text. Url::parse
 * cleans the input where necessary and hands it to a UrlParser that is used once; its run() feeds
 * step() the byte at the pointer, or an end marker, until the end is consumed or a step fails.
 * States collect text in m_buffer or encode it straight into m_url, and choose their successor
 * through m_state. Moving the pointer back by one makes that successor see the same byte again.
 * The accessors join components that were already encoded during parsing.
 */
#include "base/url/url.h"

#include "base/ascii.h"
#include "base/url/percent_encoding.h"
#include "base/utf8.h"

#include <fmt/format.h>

#include <array>

namespace base {
namespace {

using ascii::is_alpha;
using ascii::is_digit;
using ascii::to_lower;

constexpr int END_OF_INPUT = -1;

bool is_special_scheme(std::string_view scheme)
{
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp"
        || scheme == "file";
}

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (to_lower(static_cast<unsigned char>(a[i])) != to_lower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool is_windows_drive_letter(std::string_view text)
{
    return text.size() == 2 && is_alpha(static_cast<unsigned char>(text[0])) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text)
{
    return is_windows_drive_letter(text) && text[1] == ':';
}

// The letter and its colon or bar must form a whole segment: "C:" and "C:/x" match, "C:x" does
// not, since its third byte is no delimiter.
bool starts_with_windows_drive_letter(std::string_view text)
{
    if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2)))
        return false;
    if (text.size() == 2)
        return true;
    const char third = text[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

// Path encoding leaves "%" alone, so escaped dots such as "%2e" and "%2E" arrive here as they were
// written.
bool is_single_dot_segment(std::string_view segment)
{
    return segment == "." || equals_ignoring_case(segment, "%2e");
}

bool is_double_dot_segment(std::string_view segment)
{
    return segment == ".." || equals_ignoring_case(segment, ".%2e") || equals_ignoring_case(segment, "%2e.")
        || equals_ignoring_case(segment, "%2e%2e");
}

// Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere; text that
// is not UTF-8 is read with replacement characters, as a browser would see it.
// Returns false when `input` needs none of this, which is the common case.
bool needs_preparing(std::string_view input)
{
    if (input.empty())
        return false;
    if (static_cast<unsigned char>(input.front()) <= 0x20 || static_cast<unsigned char>(input.back()) <= 0x20)
        return true;
    for (const char c : input) {
        if (c == '\t' || c == '\n' || c == '\r')
            return true;
    }
    return !is_valid_utf8(input);
}

std::string prepare_input(std::string_view input)
{
    std::size_t begin = 0;
    std::size_t end = input.size();
    while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20)
        ++begin;
    while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20)
        --end;
    std::string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        const char c = input[i];
        if (c != '\t' && c != '\n' && c != '\r')
            out += c;
    }
    if (!is_valid_utf8(out))
        out = utf8_replace_invalid(out);
    return out;
}

} // namespace

// A set of bytes as a lookup table, for the scans of the parser's inner loops.
struct ByteSet {
    std::array<bool, 256> member {};

    constexpr ByteSet(std::string_view bytes)
    {
        for (const char c : bytes)
            member[static_cast<unsigned char>(c)] = true;
    }
    constexpr bool contains(char c) const { return member[static_cast<unsigned char>(c)]; }
};

// Where the runs of each collecting state end; special URLs also end them at "\\".
constexpr ByteSet AUTHORITY_STOP("@/?#");
constexpr ByteSet SPECIAL_AUTHORITY_STOP("@/?#\\");
// Brackets are stops so that the Host state sees each of them and can tell the colons of "[::1]"
// from the one before a port.
constexpr ByteSet HOST_STOP(":[]/?#");
constexpr ByteSet SPECIAL_HOST_STOP(":[]/?#\\");
constexpr ByteSet PATH_STOP("/?#");
constexpr ByteSet SPECIAL_PATH_STOP("/?#\\");
constexpr ByteSet OPAQUE_PATH_STOP("?# ");
constexpr ByteSet QUERY_STOP("#");

enum class ParseState {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// The basic URL parser's state machine over bytes. Multi-byte UTF-8 sequences never steer it
// (every delimiter is ASCII) and every encode set encodes all non-ASCII bytes, so working on
// bytes gives the same result as working on code points.
class UrlParser {
public:
    // `input` must stay alive while the parser runs.
    UrlParser(std::string_view input, const Url* base)
        : m_input(input)
        , m_base(base)
    {
    }

    std::optional<Url> run();

private:
    int at(std::ptrdiff_t i) const
    {
        return i >= 0 && static_cast<std::size_t>(i) < m_input.size() ? static_cast<unsigned char>(m_input[i])
                                                                      : END_OF_INPUT;
    }
    std::string_view remaining() const
    {
        const auto next = static_cast<std::size_t>(m_pointer + 1);
        return next < m_input.size() ? m_input.substr(next) : std::string_view();
    }
    std::string_view from_pointer() const
    {
        const auto here = static_cast<std::size_t>(m_pointer);
        return here < m_input.size() ? m_input.substr(here) : std::string_view();
    }
    // The end of the run of bytes after the current one that are not in `stop` (for special
    // URLs, `special_stop`): states that only collect bytes take the whole run at once instead of
    // a byte per step.
    std::size_t run_end(const ByteSet& stop, const ByteSet& special_stop) const
    {
        const ByteSet& set = m_special ? special_stop : stop;
        // Starts behind the current byte without testing it, so a run is at least one byte long
        // and the parser moves on even when that byte is a stop, such as a colon inside brackets.
        auto end = static_cast<std::size_t>(m_pointer) + 1;
        while (end < m_input.size() && !set.contains(m_input[end]))
            ++end;
        return end;
    }
    std::string_view take_run(std::size_t end)
    {
        const auto begin = static_cast<std::size_t>(m_pointer);
        // Leaves the pointer on the last byte of the run, because run() adds one after each step.
        m_pointer = static_cast<std::ptrdiff_t>(end) - 1;
        return m_input.substr(begin, end - begin);
    }
    bool is_path_end(int c) const
    {
        return c == END_OF_INPUT || c == '/' || c == '?' || c == '#' || (m_special && c == '\\');
    }
    void shorten_path();
    void copy_authority_from_base();
    // "?" starts an empty query and "#" an empty fragment; false for any other byte.
    bool start_query_or_fragment(int c);

    // One turn of the state machine at the pointer; false when the URL fails to parse.
    bool step(int c);

    std::string_view m_input;
    const Url* m_base;
    Url m_url;
    // Has to change together with the scheme of m_url: it decides whether a backslash is a
    // delimiter, how the host is parsed and how the query is encoded.
    bool m_special = false;
    ParseState m_state = ParseState::SchemeStart;
    // The component being collected: raw for scheme, authority, host and port, already encoded for
    // a path segment. It is empty when one state hands over to another, except when FileHost
    // passes a drive letter on to Path.
    std::string m_buffer;
    bool m_at_sign_seen = false;
    bool m_inside_brackets = false;
    bool m_password_token_seen = false;
    std::ptrdiff_t m_pointer = 0;
};

void UrlParser::shorten_path()
{
    auto& path = m_url.m_segments;
    if (m_url.m_scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0]))
        return;
    if (!path.empty())
        path.pop_back();
}

// Dereferences m_base unchecked. Relative and RelativeSlash call it, and both are reached only
// when there is a base.
void UrlParser::copy_authority_from_base()
{
    m_url.m_username = m_base->m_username;
    m_url.m_password = m_base->m_password;
    m_url.m_host = m_base->m_host;
    m_url.m_port = m_base->m_port;
}

// The string is created before the state changes, because Query and Fragment dereference the
// optional. Empty is not the same as absent: serialize() still writes a bare "?" or "#".
bool UrlParser::start_query_or_fragment(int c)
{
    if (c == '?') {
        m_url.m_query = std::string();
        m_state = ParseState::Query;
        return true;
    }
    if (c == '#') {
        m_url.m_fragment = std::string();
        m_state = ParseState::Fragment;
        return true;
    }
    return false;
}

std::optional<Url> UrlParser::run()
{
    const auto size = static_cast<std::ptrdiff_t>(m_input.size());
    for (m_pointer = 0;; ++m_pointer) {
        if (!step(at(m_pointer)))
            return std::nullopt;
        if (m_pointer >= size)
            break;
    }
    return std::move(m_url);
}

bool UrlParser::step(int c)
{
    Url& url = m_url;
    switch (m_state) {
    case ParseState::SchemeStart:
        if (is_alpha(c)) {
            m_buffer += to_lower(c);
            m_state = ParseState::Scheme;
        } else {
            m_state = ParseState::NoScheme;
            --m_pointer;
        }
        return true;

    case ParseState::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
            m_buffer += to_lower(c);
        } else if (c == ':') {
            url.m_scheme = std::move(m_buffer);
            m_buffer.clear();
            m_special = is_special_scheme(url.m_scheme);
            if (url.m_scheme == "file") {
                m_state = ParseState::File;
            } else if (m_special && m_base != nullptr && m_base->m_scheme == url.m_scheme) {
                m_state = ParseState::SpecialRelativeOrAuthority;
            } else if (m_special) {
                m_state = ParseState::SpecialAuthoritySlashes;
            } else if (remaining().starts_with('/')) {
                m_state = ParseState::PathOrAuthority;
                ++m_pointer;
            } else {
                url.m_opaque_path = true;
                url.m_opaque.clear();
                m_state = ParseState::OpaquePath;
            }
        } else {
            // Not a scheme after all: start over without one.
            m_buffer.clear();
            m_state = ParseState::NoScheme;
            // run() adds one, so the input is read again from its first byte: "a/b" is a relative
            // path although it began like a scheme.
            m_pointer = -1;
        }
        return true;

    case ParseState::NoScheme:
        // An opaque base path has no segments to resolve against, so only a fragment may be added:
        // "#x" on "mailto:a" gives "mailto:a#x", while "x" fails. Without a base, input lacking a
        // scheme fails as well.
        if (m_base == nullptr || (m_base->m_opaque_path && c != '#'))
            return false;
        if (m_base->m_opaque_path && c == '#') {
            url.m_scheme = m_base->m_scheme;
            m_special = is_special_scheme(url.m_scheme);
            url.m_opaque_path = true;
            url.m_opaque = m_base->m_opaque;
            url.m_query = m_base->m_query;
            url.m_fragment = std::string();
            m_state = ParseState::Fragment;
        } else if (m_base->m_scheme != "file") {
            m_state = ParseState::Relative;
            --m_pointer;
        } else {
            m_state = ParseState::File;
            --m_pointer;
        }
        return true;

    case ParseState::SpecialRelativeOrAuthority:
        if (c == '/' && remaining().starts_with('/')) {
            m_state = ParseState::SpecialAuthorityIgnoreSlashes;
            ++m_pointer;
        } else {
            m_state = ParseState::Relative;
            --m_pointer;
        }
        return true;

    case ParseState::PathOrAuthority:
        if (c == '/') {
            m_state = ParseState::Authority;
        } else {
            m_state = ParseState::Path;
            --m_pointer;
        }
        return true;

    case ParseState::Relative:
        url.m_scheme = m_base->m_scheme;
        m_special = is_special_scheme(url.m_scheme);
        if (c == '/' || (m_special && c == '\\')) {
            m_state = ParseState::RelativeSlash;
        } else {
            copy_authority_from_base();
            url.m_segments = m_base->m_segments;
            url.m_query = m_base->m_query;
            // An empty reference and "#f" keep the base's query; "?q" replaces it but keeps the
            // path. Anything else resolves against the base's directory: "c" on "/a/b" drops "b"
            // and gives "/a/c".
            if (!start_query_or_fragment(c) && c != END_OF_INPUT) {
                url.m_query.reset();
                shorten_path();
                m_state = ParseState::Path;
                --m_pointer;
            }
        }
        return true;

    case ParseState::RelativeSlash:
        if (m_special && (c == '/' || c == '\\')) {
            m_state = ParseState::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
            m_state = ParseState::Authority;
        } else {
            // A single slash means a path on the base's authority. The base's segments are not
            // copied, so the path starts at the root.
            copy_authority_from_base();
            m_state = ParseState::Path;
            --m_pointer;
        }
        return true;

    case ParseState::SpecialAuthoritySlashes:
        m_state = ParseState::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining().starts_with('/'))
            ++m_pointer;
        else
            --m_pointer;
        return true;

    case ParseState::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
            m_state = ParseState::Authority;
            --m_pointer;
        }
        return true;

    case ParseState::Authority:
        if (c == '@') {
            // A further "@" shows that the previous one belonged to the credentials, so that one
            // is put back in escaped form: "a@b@h" gives the user name "a%40b" and the host "h".
            if (m_at_sign_seen)
                m_buffer.insert(0, "%40");
            m_at_sign_seen = true;
            // The first colon separates the name from the password; later ones are data and get
            // encoded, so "u:p:q" gives "u" and "p%3Aq".
            for (const char b : m_buffer) {
                if (b == ':' && !m_password_token_seen) {
                    m_password_token_seen = true;
                    continue;
                }
                percent_encode_into(m_password_token_seen ? url.m_password : url.m_username, std::string_view(&b, 1),
                    EncodeSet::Userinfo);
            }
            m_buffer.clear();
        } else if (is_path_end(c)) {
            if (m_at_sign_seen && m_buffer.empty())
                return false;
            m_pointer -= static_cast<std::ptrdiff_t>(m_buffer.size()) + 1;
            m_buffer.clear();
            m_state = ParseState::Host;
        } else {
            m_buffer += take_run(run_end(AUTHORITY_STOP, SPECIAL_AUTHORITY_STOP));
        }
        return true;

    case ParseState::Host:
        if (c == ':' && !m_inside_brackets) {
            if (m_buffer.empty())
                return false;
            auto host = parse_host(m_buffer, m_special ? HostSyntax::Special : HostSyntax::Opaque);
            if (!host)
                return false;
            url.m_host = std::move(*host);
            m_buffer.clear();
            m_state = ParseState::Port;
        } else if (is_path_end(c)) {
            --m_pointer;
            if (m_special && m_buffer.empty())
                return false;
            auto host = parse_host(m_buffer, m_special ? HostSyntax::Special : HostSyntax::Opaque);
            if (!host)
                return false;
            url.m_host = std::move(*host);
            m_buffer.clear();
            m_state = ParseState::PathStart;
        } else if (c == '[' || c == ']') {
            // The latest bracket counts: after "[" a colon is part of an IPv6 address, after "]"
            // it starts the port.
            m_inside_brackets = c == '[';
            m_buffer += static_cast<char>(c);
        } else {
            m_buffer += take_run(run_end(HOST_STOP, SPECIAL_HOST_STOP));
        }
        return true;

    case ParseState::Port:
        if (is_digit(c)) {
            m_buffer += static_cast<char>(c);
        } else if (is_path_end(c)) {
            if (!m_buffer.empty()) {
                std::uint32_t port = 0;
                for (const char digit : m_buffer) {
                    port = port * 10 + static_cast<std::uint32_t>(digit - '0');
                    // Tested after each digit, so the number cannot overflow however long it is:
                    // the largest value reached is 65535 * 10 + 9. Leading zeros do no harm,
                    // "0080" is 80.
                    if (port > 65535)
                        return false;
                }
                if (default_port(url.m_scheme) == port)
                    url.m_port.reset();
                else
                    url.m_port = static_cast<std::uint16_t>(port);
                m_buffer.clear();
            }
            m_state = ParseState::PathStart;
            --m_pointer;
        } else {
            return false;
        }
        return true;

    case ParseState::File:
        url.m_scheme = "file";
        m_special = true;
        url.m_host = Host {};
        if (c == '/' || c == '\\') {
            m_state = ParseState::FileSlash;
        } else if (m_base != nullptr && m_base->m_scheme == "file") {
            url.m_host = m_base->m_host;
            url.m_segments = m_base->m_segments;
            url.m_query = m_base->m_query;
            if (!start_query_or_fragment(c) && c != END_OF_INPUT) {
                url.m_query.reset();
                if (!starts_with_windows_drive_letter(from_pointer()))
                    shorten_path();
                else
                    url.m_segments.clear();
                m_state = ParseState::Path;
                --m_pointer;
            }
        } else {
            m_state = ParseState::Path;
            --m_pointer;
        }
        return true;

    case ParseState::FileSlash:
        if (c == '/' || c == '\\') {
            m_state = ParseState::FileHost;
        } else {
            if (m_base != nullptr && m_base->m_scheme == "file") {
                url.m_host = m_base->m_host;
                if (!starts_with_windows_drive_letter(from_pointer()) && !m_base->m_segments.empty()
                    && is_normalized_windows_drive_letter(m_base->m_segments[0]))
                    url.m_segments.push_back(m_base->m_segments[0]);
            }
            m_state = ParseState::Path;
            --m_pointer;
        }
        return true;

    case ParseState::FileHost:
        if (c == END_OF_INPUT || c == '/' || c == '\\' || c == '?' || c == '#') {
            --m_pointer;
            if (is_windows_drive_letter(m_buffer)) {
                // "file://C|/x": the would-be host is a drive letter and stays in the buffer as
                // the first path segment.
                m_state = ParseState::Path;
            } else if (m_buffer.empty()) {
                url.m_host = Host {};
                m_state = ParseState::PathStart;
            } else {
                auto host = parse_host(m_buffer, HostSyntax::Special);
                if (!host)
                    return false;
                if (host->kind == HostKind::Domain && host->name == "localhost")
                    host = Host {};
                url.m_host = std::move(*host);
                m_buffer.clear();
                m_state = ParseState::PathStart;
            }
        } else {
            m_buffer += static_cast<char>(c);
        }
        return true;

    case ParseState::PathStart:
        if (m_special) {
            m_state = ParseState::Path;
            if (c != '/' && c != '\\')
                --m_pointer;
        } else if (!start_query_or_fragment(c) && c != END_OF_INPUT) {
            m_state = ParseState::Path;
            if (c != '/')
                --m_pointer;
        }
        return true;

    case ParseState::Path:
        if (is_path_end(c)) {
            const bool slash = c == '/' || (m_special && c == '\\');
            // A dot segment at the end of the path leaves an empty segment behind, which keeps the
            // trailing slash: "/a/b/.." becomes "/a/", not "/a".
            if (is_double_dot_segment(m_buffer)) {
                shorten_path();
                if (!slash)
                    url.m_segments.emplace_back();
            } else if (is_single_dot_segment(m_buffer)) {
                if (!slash)
                    url.m_segments.emplace_back();
            } else {
                if (url.m_scheme == "file" && url.m_segments.empty() && is_windows_drive_letter(m_buffer))
                    m_buffer[1] = ':';
                url.m_segments.push_back(std::move(m_buffer));
            }
            // The string may have been moved from, which leaves its value unspecified, so it is
            // cleared before the next segment.
            m_buffer.clear();
            start_query_or_fragment(c);
        } else {
            percent_encode_into(m_buffer, take_run(run_end(PATH_STOP, SPECIAL_PATH_STOP)), EncodeSet::Path);
        }
        return true;

    case ParseState::OpaquePath:
        if (start_query_or_fragment(c)) {
            // The path ends here.
        } else if (c == ' ') {
            // A space right before the query or fragment is encoded so that it survives a
            // round trip; trailing spaces would otherwise be stripped on the next parse.
            const std::string_view rest = remaining();
            // Of several spaces only the last one before the delimiter is encoded: "a:b  ?q" keeps
            // its first space and turns the second into "%20".
            url.m_opaque += (rest.starts_with('?') || rest.starts_with('#')) ? "%20" : " ";
        } else if (c != END_OF_INPUT) {
            percent_encode_into(
                url.m_opaque, take_run(run_end(OPAQUE_PATH_STOP, OPAQUE_PATH_STOP)), EncodeSet::C0Control);
        }
        return true;

    case ParseState::Query:
        // The standard collects the query and encodes it at its end; encoding is byte by byte, so
        // encoding each run as it comes gives the same text.
        if (c == '#') {
            start_query_or_fragment(c);
        } else if (c != END_OF_INPUT) {
            percent_encode_into(*url.m_query, take_run(run_end(QUERY_STOP, QUERY_STOP)),
                m_special ? EncodeSet::SpecialQuery : EncodeSet::Query);
        }
        return true;

    case ParseState::Fragment:
        // A fragment ends only with the input, so a later "#" is part of it: "##b" gives the
        // fragment "#b".
        if (c != END_OF_INPUT)
            percent_encode_into(*url.m_fragment, take_run(m_input.size()), EncodeSet::Fragment);
        return true;
    }
    return true;
}

std::optional<std::uint16_t> default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

std::optional<Url> Url::parse(std::string_view input, const Url* base)
{
    if (!needs_preparing(input))
        return UrlParser(input, base).run();
    // The parser only views its input, so this string has to outlive the run; the resulting Url
    // holds its own copies.
    const std::string prepared = prepare_input(input);
    return UrlParser(prepared, base).run();
}

bool Url::is_special() const
{
    return is_special_scheme(m_scheme);
}

std::optional<std::uint16_t> Url::port_or_default() const
{
    return m_port ? m_port : default_port(m_scheme);
}

std::string Url::serialize(FragmentMode mode) const
{
    std::string out = m_scheme;
    out += ':';
    if (m_host) {
        out += "//";
        if (has_credentials()) {
            out += m_username;
            if (!m_password.empty()) {
                out += ':';
                out += m_password;
            }
            out += '@';
        }
        out += m_host->serialize();
        if (m_port)
            out += fmt::format(":{}", *m_port);
    }
    // Without this a path starting with an empty segment would read back as an authority.
    if (!m_host && !m_opaque_path && m_segments.size() > 1 && m_segments[0].empty())
        out += "/.";
    out += pathname();
    if (m_query) {
        out += '?';
        out += *m_query;
    }
    if (mode == FragmentMode::Include && m_fragment) {
        out += '#';
        out += *m_fragment;
    }
    return out;
}

std::string Url::hostname() const
{
    return m_host ? m_host->serialize() : std::string();
}

std::string Url::host_and_port() const
{
    if (!m_host)
        return {};
    std::string out = m_host->serialize();
    if (m_port)
        out += fmt::format(":{}", *m_port);
    return out;
}

std::string Url::port_text() const
{
    return m_port ? fmt::format("{}", *m_port) : std::string();
}

// Each segment brings its own slash, so no segments give "" and a single empty one gives "/".
std::string Url::pathname() const
{
    if (m_opaque_path)
        return m_opaque;
    std::string out;
    for (const std::string& segment : m_segments) {
        out += '/';
        out += segment;
    }
    return out;
}

// An empty query gives "" just like an absent one; serialize() keeps the two apart. hash() treats
// fragments the same way.
std::string Url::search() const
{
    return (m_query && !m_query->empty()) ? "?" + *m_query : std::string();
}

std::string Url::hash() const
{
    return (m_fragment && !m_fragment->empty()) ? "#" + *m_fragment : std::string();
}

std::string Url::origin() const
{
    if (m_scheme == "blob") {
        // A blob URL carries the origin of the URL in its path, for web origins only.
        const auto inner = Url::parse(pathname());
        // The recursion goes one level deep at most, since an http or https URL is answered by the
        // scheme test below.
        if (inner && (inner->m_scheme == "http" || inner->m_scheme == "https"))
            return inner->origin();
        return "null";
    }
    // "file" is not listed although it counts as special, so file URLs get the origin "null".
    if (m_scheme == "http" || m_scheme == "https" || m_scheme == "ws" || m_scheme == "wss" || m_scheme == "ftp")
        return m_scheme + "://" + host_and_port();
    return "null";
}

} // namespace base
