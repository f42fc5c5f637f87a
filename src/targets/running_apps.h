#pragma once

// The catalogue of running applications and command-line processes that the
// per-application routing offers. Each entry's path is exactly the target
// string the connection later receives, so what the user picks here is what
// the tunnel configuration translates.
//
// The listing runs "id", "ps" and, for processes named "codex", "lsof"; the
// text they print is read by the pure functions below, which keep no state
// and never start a program, so they can be fed recorded outputs directly.

#include "base/process.h"
#include "base/result.h"
#include "platform/settings.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace targets {

struct RunningApp {
    std::string name;
    // A bundle path, "process-file://" + an executable path, or "process-path://codex".
    std::string path;
    std::uint32_t process_count { 0 };

    // {"name", "path", "processCount"}, in this order.
    nlohmann::ordered_json to_json() const;
    friend bool operator==(const RunningApp&, const RunningApp&) = default;
};

// What one process listing counts, keyed by path (ordered, so the catalogue's
// order does not depend on the order of the listing).
struct ProcessCounts {
    std::map<std::string, std::uint32_t, std::less<>> bundles;
    std::map<std::string, std::uint32_t, std::less<>> executables;
    std::uint32_t codex { 0 };
};

// The ids of the lines "ID codex ..." of a listing, in line order: processes
// that show only their short name and whose executable lsof has to find.
std::vector<std::uint32_t> codex_process_ids(std::string_view listing);

// The executable of a Codex process from "lsof -Fn" output: the first name
// line that is a supported Codex installation. Bytes that are not UTF-8 are
// read as U+FFFD.
std::optional<std::string> codex_executable(std::string_view lsof_output);

// Counts the lines "ID PATH" of a listing. Lines that do not start with a
// process id, or whose executable is not offered, are ignored.
ProcessCounts count_processes(std::string_view listing);

// The entries: applications, then processes, then Codex, sorted stably by
// their lower-cased names.
std::vector<RunningApp> build_catalogue(const ProcessCounts& counts);

// The checks on a finished "ps" run: the message for a failed exit or for
// output that is not UTF-8, else nothing.
[[nodiscard]] base::Result<void> check_ps_output(const base::ProcessOutput& output);

// Finds the executable of a Codex process by its id, or nothing.
using CodexLookup = std::function<std::optional<std::string>(std::uint32_t process)>;

// Everything after "ps": the executables of Codex processes that show only
// their short name are found through `lookup` and counted with the rest.
// `listing` has passed check_ps_output.
std::vector<RunningApp> catalogue_from_listing(std::string listing, const CodexLookup& lookup);

// The whole listing for the current user. Blocks while the programs run.
[[nodiscard]] base::Result<std::vector<RunningApp>> list_running_apps(const platform::Tools& tools);

} // namespace targets
