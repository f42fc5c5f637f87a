#pragma once

// The updater component: asks one endpoint for the update manifest and reads
// it, installs a downloaded package over the installed application bundle,
// and restarts the application from the new bundle.
//
// What the manifest says is checked here (version, date, platform entry);
// whether the download URL is safe to use and whether the package is
// genuinely signed is the updates module's decision.

#include "base/result.h"
#include "platform/app.h"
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

// What this build runs on, as endpoint placeholders and platform keys name it.
inline constexpr std::string_view TARGET = "darwin";
inline constexpr std::string_view ARCH = "aarch64";
inline constexpr std::string_view BUNDLE_TYPE = "app";

// One release offered by a manifest.
struct Update {
    // Semantic-version text without a leading "v".
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    // The download URL, serialised by the URL parser.
    std::string download_url;
    // Base64 of the Minisign signature text of the package.
    std::string signature;
    // The "platforms" key the entry came from; empty for a top-level entry.
    std::string platform_key;

    bool operator==(const Update&) const = default;
};

// Reads a manifest body and compares its version with `current_version`:
// nullopt when it offers nothing newer, the update when it does, a short
// diagnostic text when the manifest is unusable.
[[nodiscard]] base::Result<std::optional<Update>> read_manifest(
    std::string_view body, std::string_view current_version);

// Replaces {{current_version}}, {{target}}, {{arch}} and {{bundle_type}}, also
// written percent-encoded ("%7B%7Btarget%7D%7D"), in an endpoint URL.
std::string expand_placeholders(std::string_view endpoint, std::string_view current_version);

struct CheckOptions {
    std::chrono::milliseconds connect_timeout { 5'000 };
    std::chrono::milliseconds request_timeout { 15'000 };
};

enum class BuildFailure {
    // The endpoint is not an HTTPS URL the component can ask.
    EndpointRefused,
    // The HTTP client could not be set up.
    Client,
};

// Asks one endpoint. Redirects are never followed.
class EndpointCheck {
public:
    [[nodiscard]] static std::expected<EndpointCheck, BuildFailure> create(
        std::string_view endpoint, const CheckOptions& options, const Settings& settings);

    // No update (HTTP 204, or nothing newer), the update, or a diagnostic
    // text (network, status, manifest, missing platform entry).
    [[nodiscard]] base::Result<std::optional<Update>> check(
        std::string_view current_version, std::stop_token stop = {}) const;

private:
    struct State;
    explicit EndpointCheck(std::shared_ptr<const State> state);
    std::shared_ptr<const State> m_state;
};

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

// The component as managed state: it remembers the options the process was
// started with (never the links, which were handled once already), so that a
// restart can hand them to the new executable.
struct Component {
    std::vector<std::string> arguments;
};

// Gives up being the running instance, starts
// "BUNDLE/Contents/MacOS/tovalk-vpn" with the arguments of Component, then
// asks the event loop to end. The new process finds no instance and becomes
// it, instead of handing anything to this one as it ends. The text is
// diagnostic.
[[nodiscard]] base::Result<void> restart(const AppHandle& app, const std::filesystem::path& bundle);

} // namespace platform::updater
