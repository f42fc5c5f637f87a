#pragma once

// Asks one endpoint for the update manifest and reads it. What the manifest
// says is checked here (version, date, platform entry); whether the download
// URL is safe to use and whether the package is genuinely signed is the
// updates module's decision.

#include "base/result.h"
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

} // namespace platform::updater
