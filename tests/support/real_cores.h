#pragma once

// The real Xray and sing-box builds, for the tests labelled real_cores. Their
// folder comes from TOVALK_REAL_CORES (holding "xray" and "sing-box"); without
// it, or without either core, those tests skip with the reason, and their
// program ends with status 77, which CTest reports as skipped
// (real_cores_main.cpp). Every run of a core here has a deadline.

#include "base/process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testing_support {

inline constexpr const char* REAL_CORES_VARIABLE = "TOVALK_REAL_CORES";

struct RealCores {
    std::filesystem::path xray;
    std::filesystem::path sing_box;
};

// The two cores of TOVALK_REAL_CORES, or why they cannot be used.
inline std::expected<RealCores, std::string> find_real_cores()
{
    const char* folder = std::getenv(REAL_CORES_VARIABLE);
    if (!folder || !*folder)
        return std::unexpected(std::string(REAL_CORES_VARIABLE)
            + " is not set: these tests need a folder holding the real xray and sing-box executables");
    const std::filesystem::path dir = folder;
    RealCores cores { dir / "xray", dir / "sing-box" };
    for (const auto& core : { cores.xray, cores.sing_box })
        if (::access(core.c_str(), X_OK) != 0)
            return std::unexpected(
                core.string() + " is missing or not executable (" + REAL_CORES_VARIABLE + "=" + folder + ")");
    return cores;
}

// In a test or its fixture's SetUp: skips the test, with the reason, without the cores.
#define TOVALK_REQUIRE_REAL_CORES(cores)                                                                               \
    do {                                                                                                               \
        auto found_ = ::testing_support::find_real_cores();                                                            \
        if (!found_)                                                                                                   \
            GTEST_SKIP() << found_.error();                                                                            \
        (cores) = *found_;                                                                                             \
    } while (false)

// How one run of a core ended.
struct CoreRun {
    std::optional<int> code; // none when it was killed (by its deadline or a signal)
    bool timed_out = false;
    std::string output; // standard output and standard error, one after the other

    bool passed() const { return code == 0 && !timed_out; }
};

inline std::ostream& operator<<(std::ostream& out, const CoreRun& run)
{
    out << (run.timed_out ? "timed out" : run.code ? "exit " + std::to_string(*run.code) : "killed");
    return out << "\n" << run.output;
}

// Runs `executable` with `args` to its end, or kills it at `deadline`.
inline CoreRun run_with_deadline(const std::filesystem::path& executable, std::vector<std::string> args,
    std::chrono::milliseconds deadline = std::chrono::seconds(20))
{
    base::ProcessOptions options;
    options.executable = executable.string();
    options.args = std::move(args);
    auto child = base::Child::spawn(options);
    if (!child)
        return { std::nullopt, false, "cannot start " + executable.string() + ": " + child.error().message };
    std::mutex mutex;
    std::condition_variable_any finished;
    bool timed_out = false;
    std::jthread watch([&](std::stop_token stop) {
        std::unique_lock lock(mutex);
        if (!finished.wait_for(lock, stop, deadline, [] { return false; }) && !stop.stop_requested()) {
            timed_out = true;
            (void)child->kill();
        }
    });
    auto output = child->collect_output();
    watch.request_stop();
    watch.join();
    if (!output)
        return { std::nullopt, timed_out, "cannot read " + executable.string() + ": " + output.error().message };
    return { output->status.code, timed_out, output->standard_output + output->standard_error };
}

// Writes `document` to `file` (indented, so that a core's line numbers mean something).
inline void write_document(const std::filesystem::path& file, const nlohmann::json& document)
{
    std::ofstream(file) << document.dump(2) << "\n";
}

// "xray run -test -c FILE": Xray decodes and builds the whole document, then stops.
inline CoreRun xray_test(const RealCores& cores, const std::filesystem::path& file)
{
    return run_with_deadline(cores.xray, { "run", "-test", "-c", file.string() });
}

// "sing-box check -c FILE": sing-box decodes the document (an unknown key is an error) and
// builds every part of it.
inline CoreRun sing_box_check(const RealCores& cores, const std::filesystem::path& file)
{
    return run_with_deadline(cores.sing_box, { "check", "-c", file.string() });
}

// What the sing-box build says when a VLESS REALITY outbound needs the uTLS it was built without.
inline constexpr std::string_view SING_BOX_NO_UTLS = "uTLS, which is required by reality is not included in this build";

// What Xray 25.9 says of a TUN inbound, which it does not know yet: it reads it as an inbound
// without a port.
inline constexpr std::string_view XRAY_NO_TUN = "Listen on AnyIP but no Port(s) set";

} // namespace testing_support
