#pragma once

// Installs a downloaded package over the installed application bundle, and
// puts back what an install that was cut short left beside it.

#include "base/result.h"
#include "platform/exchange.h"
#include "platform/settings.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform::updater {

// The installed bundle: Settings::app_bundle, else the "X.app" folder that
// holds the running executable ("X.app/Contents/MacOS/..."); none when the
// program does not run from a bundle.
std::optional<std::filesystem::path> installed_bundle(const Settings& settings);

// Where the executable sits inside a bundle.
std::filesystem::path bundle_executable(const std::filesystem::path& bundle);

// The steps that put a new bundle in place. Tests replace them to make each
// one fail, or to stop the process right there.
struct SwapSteps {
    std::function<base::Result<Exchange>(const std::filesystem::path&, const std::filesystem::path&)> exchange
        = exchange_paths;
    std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)> rename
        = [](const std::filesystem::path& from, const std::filesystem::path& to) {
              std::error_code error;
              std::filesystem::rename(from, to, error);
              return error;
          };
};

struct InstallOptions {
    SwapSteps steps;
    UnpackLimits limits;
};

// Unpacks a gzip tar package holding one top-level "*.app" folder beside
// `bundle`, checks that it holds its executable (a regular executable file),
// and puts it in place of `bundle`: in one swap where the file system can,
// else by two renames. Entries with absolute paths, ".." or links whose
// target is absolute or climbs ("..") are refused, and so is a package that
// expands to more bytes or entries than the limits allow. On any failure `bundle` is as it was, or,
// when even putting the old bundle back failed, the old bundle waits in the
// scratch folder beside it for recover_interrupted_install. The text is
// diagnostic.
[[nodiscard]] base::Result<void> install(
    std::string_view package, const std::filesystem::path& bundle, const InstallOptions& options = {});

// Run at start-up: finishes what an install that was cut short (a crash, a
// kill, a failed rename) left beside `bundle`. An old bundle that was moved
// aside comes back to its path; scratch folders are removed once the path
// holds a bundle again. A scratch folder whose install is still running is
// left alone. The text is diagnostic.
[[nodiscard]] base::Result<void> recover_interrupted_install(const std::filesystem::path& bundle);

} // namespace platform::updater
