/*
 * Checks a routing selection and turns it into bundle paths and anchored regular expressions. Each
 * target goes down one of three branches (the Codex tool, an executable behind a prefix, or an
 * application bundle), and the first one refused ends the translation. File checks resolve links
 * by hand below a given root, so that an absolute link stays inside that root and the resulting
 * paths never carry it. The functions share no state; what they report depends on their arguments
 * and the disk.
 */
#include "targets/target_translation.h"

#include "base/utf8.h"
#include "targets/task_paths.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <system_error>

namespace targets {
namespace {

namespace fs = std::filesystem;

// Marks a target as an executable path; the prefix is cut off before the path is checked or
// escaped.
constexpr std::string_view PROCESS_FILE = "process-file://";
constexpr std::size_t MAX_TARGETS = 64;
// As many links as the kernel follows in one lookup before it gives up with ELOOP.
constexpr int MAX_LINKS = 40;

// Sorting has to come first, because unique only drops equal neighbours; it returns the leftover
// tail, which is then erased.
void sort_unique(std::vector<std::string>& items)
{
    std::ranges::sort(items);
    const auto [first, last] = std::ranges::unique(items);
    items.erase(first, last);
}

// `path` (absolute, as the machine would see it) with every link and "." or ".." resolved as if
// `root` were the machine's root: an absolute link target starts again at `root`, and ".." never
// climbs out of it. The result is written without `root`. Nullopt when some part does not exist
// or the links go round.
std::optional<fs::path> canonical_under(const fs::path& root, const fs::path& path)
{
    // Without its leading slash the path splits into plain names; a "/" part would reset the join
    // below to the root.
    const fs::path start = path.relative_path();
    std::deque<fs::path> pending(start.begin(), start.end());
    fs::path resolved = "/";
    int links = 0;
    while (!pending.empty()) {
        const fs::path part = std::move(pending.front());
        pending.pop_front();
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // The parent of "/" is "/" itself, which is what keeps ".." from climbing out.
            resolved = resolved.parent_path();
            continue;
        }
        // Example: with /a a link to /c, the path /a/b starts as [a, b]; reading the link resets
        // `resolved` to "/" and leaves [c, b], so the result is /c/b.
        const fs::path candidate = resolved / part;
        const fs::path on_disk = root / candidate.relative_path();
        std::error_code error;
        // symlink_status looks at the link itself instead of following it; following would let the
        // kernel resolve an absolute target against the real root.
        const auto status = fs::symlink_status(on_disk, error);
        if (error || !fs::exists(status))
            return std::nullopt;
        if (!fs::is_symlink(status)) {
            resolved = candidate;
            continue;
        }
        // The count covers the whole walk, so two links pointing at each other end here at the
        // 41st step.
        if (++links > MAX_LINKS)
            return std::nullopt;
        const fs::path target = fs::read_symlink(on_disk, error);
        if (error)
            return std::nullopt;
        // A relative target keeps `resolved`, which is still the folder holding the link, because
        // the link's own name was never added to it.
        if (target.is_absolute())
            resolved = "/";
        const fs::path relative = target.relative_path();
        // The target's parts go in front, since they must be walked before whatever followed the
        // link.
        pending.insert(pending.begin(), relative.begin(), relative.end());
    }
    return resolved;
}

std::optional<fs::path> existing_under(const fs::path& root, std::string_view path, fs::file_type wanted)
{
    auto resolved = canonical_under(root, fs::path(path));
    std::error_code error;
    // A failed status call yields a type other than the wanted one, so `error` needs no test of
    // its own.
    if (!resolved || fs::status(root / resolved->relative_path(), error).type() != wanted)
        return std::nullopt;
    return resolved;
}

bool is_well_formed_bundle(std::string_view path)
{
    // The explicit length 3 is needed because a view built from the literal alone would end at its
    // leading NUL.
    return path.find_first_of(std::string_view("\0\n\r", 3)) == std::string_view::npos && path.size() >= 14
        && path.ends_with(".app") && (path.starts_with("/Applications/") || path.starts_with("/System/Applications/"))
        && !path.ends_with("/System Settings.app");
}

// Matches this path and nothing longer: "/usr/local/bin/g++" becomes "^/usr/local/bin/g\+\+$".
std::string anchored(std::string_view path)
{
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about "^" + std::string&&.
    std::string pattern = "^";
    pattern += regex_escape(path);
    pattern += '$';
    return pattern;
}

} // namespace

base::Result<RoutingMode> parse_routing_mode(std::string_view mode)
{
    if (mode == "system")
        return RoutingMode::System;
    if (mode == "selected")
        return RoutingMode::Selected;
    if (mode == "bypass")
        return RoutingMode::Bypass;
    return base::fail(base::ErrorKind::damaged, "Неизвестный режим подключения");
}

std::string_view routing_mode_name(RoutingMode mode)
{
    switch (mode) {
    case RoutingMode::System:
        return "system";
    case RoutingMode::Selected:
        return "selected";
    case RoutingMode::Bypass:
        return "bypass";
    }
    // Reached only by a value outside the enumerators, for example one made by a cast.
    return "system";
}

std::string regex_escape(std::string_view text)
{
    // Every character to escape is ASCII, and no byte of a multi-byte UTF-8 sequence is, so a
    // byte-wise walk gives the same text as a walk by character.
    constexpr std::string_view special = "$()*+.?[\\]^{|}";
    std::string escaped;
    // Leaves room for eight backslashes before the string has to grow.
    escaped.reserve(text.size() + 8);
    for (const char c : text) {
        if (special.find(c) != std::string_view::npos)
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

base::Result<TargetPatterns> translate_targets(RoutingMode mode, std::vector<std::string> targets,
    const fs::path& system_root, const std::optional<fs::path>& own_executable)
{
    TargetPatterns patterns;
    if (mode != RoutingMode::System) {
        // Duplicates go before the count, so 65 entries with one repeated still pass. The sorting
        // also means that the target reported as bad is the first in byte order, not the first the
        // user picked.
        sort_unique(targets);
        if (targets.empty() || targets.size() > MAX_TARGETS)
            return base::fail(base::ErrorKind::damaged, "Выберите от 1 до 64 приложений или процессов");
        for (const std::string& target : targets) {
            if (target == CODEX_TARGET) {
                // The Codex patterns are added without looking at the disk, so this target is
                // accepted even when no such file exists.
                patterns.process_patterns.insert(
                    patterns.process_patterns.end(), std::begin(CODEX_PATTERNS), std::end(CODEX_PATTERNS));
            } else if (target.starts_with(PROCESS_FILE)) {
                const std::string_view path = std::string_view(target).substr(PROCESS_FILE.size());
                // The text rules run first, so a path they refuse never reaches the file system;
                // both refusals give the same message.
                const auto canonical = selectable_task_path(path)
                    ? existing_under(system_root, path, fs::file_type::regular)
                    : std::nullopt;
                if (!canonical)
                    return base::fail(base::ErrorKind::not_found, "Выбранный процесс больше не найден");
                // A process may be seen under the selected path or under the file its links lead
                // to, so both become patterns. Without links the two are normally equal, and the
                // final pass drops one.
                patterns.process_patterns.push_back(anchored(path));
                patterns.process_patterns.push_back(anchored(base::utf8_path_text(*canonical)));
            } else if (!is_well_formed_bundle(target)) {
                return base::fail(base::ErrorKind::damaged, fmt::format("Недопустимый путь приложения: {}", target));
            } else if (!existing_under(system_root, target, fs::file_type::directory)) {
                // Only the existence of the folder matters here; the bundle is stored as selected,
                // not in its resolved form.
                return base::fail(base::ErrorKind::not_found, fmt::format("Приложение больше не найдено: {}", target));
            } else {
                patterns.application_paths.push_back(target);
            }
        }
        sort_unique(patterns.application_paths);
        sort_unique(patterns.process_patterns);
    }

    // Checked in every mode, so even "system" fails when the client's own path is unknown.
    if (!own_executable || own_executable->empty())
        return base::fail(base::ErrorKind::not_found, "Не удалось определить Tovalk VPN");
    if (!base::is_valid_utf8(own_executable->native()))
        return base::fail(base::ErrorKind::unsupported, "Путь Tovalk VPN содержит неподдерживаемые символы");
    // The native bytes are copied into the pattern, so the check above is what keeps it valid
    // UTF-8.
    patterns.own_executable_pattern = anchored(own_executable->native());
    // In this mode only listed programs use the tunnel, so the client has to list itself; "bypass"
    // must not, as that would exclude it.
    if (mode == RoutingMode::Selected)
        patterns.process_patterns.push_back(patterns.own_executable_pattern);
    return patterns;
}

} // namespace targets
