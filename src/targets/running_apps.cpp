#include "targets/running_apps.h"

#include "base/utf8.h"
#include "targets/task_paths.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <numeric>

namespace targets {

namespace {

constexpr std::string_view USER_UNKNOWN = "Не удалось определить пользователя";
constexpr std::string_view PS_NOT_STARTED = "Не удалось прочитать список процессов";
constexpr std::string_view PS_EXIT = "ps завершился с кодом ";
constexpr std::string_view PS_NOT_TEXT = "ps вернул некорректный текст";

constexpr std::string_view CODEX_TARGET = "process-path://codex";
constexpr std::string_view CODEX_NAME = "Codex CLI";
constexpr std::string_view PROCESS_TARGET_PREFIX = "process-file://";
constexpr std::string_view UNNAMED_PROCESS = "Процесс";

// Splits `text` at the first white space: the token before it and the rest
// from it on (empty when there is none).
std::pair<std::string_view, std::string_view> split_first_token(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t next = at;
        if (base::is_unicode_whitespace(base::next_code_point(text, next)))
            return { text.substr(0, at), text.substr(at) };
        at = next;
    }
    return { text, {} };
}

// Whether `text`, which starts with no white space, has `word` as its first
// token. Only the bytes after the word are looked at, not the rest of a path.
bool first_token_is(std::string_view text, std::string_view word)
{
    if (!text.starts_with(word))
        return false;
    std::size_t after = word.size();
    return after == text.size() || base::is_unicode_whitespace(base::next_code_point(text, after));
}

// Every line of `text`; a line ends at a line feed, and a carriage return just
// before it is not part of the line. A final line feed starts no new line.
template <class Visit> void for_each_line(std::string_view text, Visit visit)
{
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (end != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        visit(line);
    }
}

// A process id: decimal digits with an optional "+" in front, within 32 bits.
std::optional<std::uint32_t> parse_process_id(std::string_view token)
{
    if (token.starts_with('+'))
        token.remove_prefix(1);
    if (token.empty() || token.front() < '0' || token.front() > '9')
        return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (error != std::errc() || end != token.data() + token.size())
        return std::nullopt;
    return value;
}

// The path's last component; trailing slashes and "." components do not count.
std::optional<std::string_view> last_component(std::string_view path)
{
    while (!path.empty()) {
        std::size_t slash = path.rfind('/');
        std::string_view component = slash == std::string_view::npos ? path : path.substr(slash + 1);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
        if (component.empty() || component == ".")
            continue;
        if (component == "..")
            return std::nullopt;
        return component;
    }
    return std::nullopt;
}

std::string bundle_name(std::string_view bundle)
{
    std::string_view name = last_component(bundle).value_or(bundle);
    // A bundle called just ".app" keeps its whole name rather than none.
    if (name.size() > 4 && name.ends_with(".app"))
        name.remove_suffix(4);
    return std::string(name);
}

std::string process_name(std::string_view executable)
{
    return std::string(last_component(executable).value_or(UNNAMED_PROCESS));
}

// glibc's memmem does not restart at every "/" the way a search for the first
// byte does; paths are full of slashes.
bool contains(std::string_view text, std::string_view part)
{
    // An empty view may carry a null pointer, which memmem must never get.
    if (text.size() < part.size() || part.empty())
        return part.empty();
    return ::memmem(text.data(), text.size(), part.data(), part.size()) != nullptr;
}

// The bundle a process of `path` is counted for, if any. Helpers inside a
// bundle's PlugIns or Extensions folders run on the application's behalf but
// are not the application; the system settings cannot be routed at all.
std::optional<std::string_view> counted_bundle(std::string_view path)
{
    if (!contains(path, ".app/Contents/"))
        return std::nullopt;
    const std::string_view bundle = path.substr(0, path.find(".app") + 4);
    const std::string_view inside = path.substr(bundle.size());
    if (!contains(bundle, "/Applications/") || bundle.ends_with("/System Settings.app") || contains(inside, "/PlugIns/")
        || contains(inside, "/Extensions/"))
        return std::nullopt;
    return bundle;
}

void count(std::map<std::string, std::uint32_t, std::less<>>& counts, std::string_view key)
{
    auto found = counts.find(key);
    if (found == counts.end())
        counts.emplace(std::string(key), 1);
    else
        ++found->second;
}

std::string lower_case(std::string_view text)
{
    std::string lowered;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lowered);
    return lowered;
}

std::string status_text(const base::ExitStatus& status)
{
    if (status.code)
        return std::to_string(*status.code);
    return "signal " + std::to_string(status.signal.value_or(0));
}

} // namespace

nlohmann::ordered_json RunningApp::to_json() const
{
    return { { "name", name }, { "path", path }, { "processCount", process_count } };
}

std::vector<std::uint32_t> codex_process_ids(std::string_view listing)
{
    std::vector<std::uint32_t> ids;
    for_each_line(listing, [&](std::string_view line) {
        auto [first, rest] = split_first_token(base::trim_unicode_whitespace(line));
        if (!first_token_is(base::trim_unicode_whitespace(rest), "codex"))
            return;
        if (auto id = parse_process_id(first))
            ids.push_back(*id);
    });
    return ids;
}

std::optional<std::string> codex_executable(std::string_view lsof_output)
{
    const std::string text = base::utf8_replace_invalid(lsof_output);
    std::optional<std::string> found;
    for_each_line(text, [&](std::string_view line) {
        if (!found && line.starts_with('n') && is_supported_codex_cli(line.substr(1)))
            found = std::string(line.substr(1));
    });
    return found;
}

ProcessCounts count_processes(std::string_view listing)
{
    ProcessCounts counts;
    for_each_line(listing, [&](std::string_view line) {
        auto [first, rest] = split_first_token(base::trim_unicode_whitespace(line));
        if (!parse_process_id(first))
            return;
        const std::string_view path = base::trim_unicode_whitespace(rest);
        if (auto bundle = counted_bundle(path))
            count(counts.bundles, *bundle);
        else if (is_supported_codex_cli(path))
            ++counts.codex;
        else if (selectable_task_path(path))
            count(counts.executables, path);
    });
    return counts;
}

std::vector<RunningApp> build_catalogue(const ProcessCounts& counts)
{
    std::vector<RunningApp> entries;
    entries.reserve(counts.bundles.size() + counts.executables.size() + 1);
    for (const auto& [bundle, processes] : counts.bundles)
        entries.push_back({ bundle_name(bundle), bundle, processes });
    for (const auto& [executable, processes] : counts.executables)
        entries.push_back({ process_name(executable), std::string(PROCESS_TARGET_PREFIX) + executable, processes });
    if (counts.codex > 0)
        entries.push_back({ std::string(CODEX_NAME), std::string(CODEX_TARGET), counts.codex });

    std::vector<std::string> keys;
    keys.reserve(entries.size());
    for (const auto& entry : entries)
        keys.push_back(lower_case(entry.name));
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });

    std::vector<RunningApp> sorted;
    sorted.reserve(entries.size());
    for (std::size_t index : order)
        sorted.push_back(std::move(entries[index]));
    return sorted;
}

base::Result<void> check_ps_output(const base::ProcessOutput& output)
{
    if (!output.status.success())
        return base::fail(base::ErrorKind::system, std::string(PS_EXIT) + status_text(output.status));
    if (auto offset = base::first_invalid_utf8(output.standard_output))
        return base::fail_with(PS_NOT_TEXT, "invalid UTF-8 sequence at byte " + std::to_string(*offset));
    return {};
}

std::vector<RunningApp> catalogue_from_listing(std::string listing, const CodexLookup& lookup)
{
    // ps shows some Codex processes only by their short name; lsof knows the
    // executable. A failed lookup only costs that process its place.
    for (std::uint32_t process : codex_process_ids(listing)) {
        if (auto executable = lookup(process))
            listing.append("\n").append(std::to_string(process)).append(" ").append(*executable);
    }
    return build_catalogue(count_processes(listing));
}

base::Result<std::vector<RunningApp>> list_running_apps(const platform::Tools& tools)
{
    // The exit status of id says nothing useful: only a plain number counts.
    auto id = base::run(tools.id.native(), { "-u" });
    if (!id)
        return base::fail_because(base::ErrorKind::system, std::string(USER_UNKNOWN), id.error());
    const std::string user_text = base::utf8_replace_invalid(id->standard_output);
    const std::string_view user = base::trim_unicode_whitespace(user_text);
    if (user.empty() || !std::ranges::all_of(user, [](char c) { return c >= '0' && c <= '9'; }))
        return base::fail(base::ErrorKind::system, std::string(USER_UNKNOWN));

    auto ps = base::run(tools.ps.native(), { "-U", std::string(user), "-o", "pid=,comm=" });
    if (!ps)
        return base::fail_with(PS_NOT_STARTED, ps.error());
    TRY(check_ps_output(*ps));
    return catalogue_from_listing(
        std::move(ps->standard_output), [&](std::uint32_t process) -> std::optional<std::string> {
            auto lsof = base::run(tools.lsof.native(), { "-a", "-p", std::to_string(process), "-d", "txt", "-Fn" });
            if (!lsof || !lsof->status.success())
                return std::nullopt;
            return codex_executable(lsof->standard_output);
        });
}

} // namespace targets
