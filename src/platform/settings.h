#pragma once

// Every value the application treats as a setting or a platform path, with
// compiled-in defaults. Code that needs one gets it passed in; nothing reads
// the environment to change behaviour.

#include "base/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct Tools {
    std::filesystem::path osascript = "/usr/bin/osascript";
    std::filesystem::path ps = "/bin/ps";
    std::filesystem::path id = "/usr/bin/id";
    std::filesystem::path lsof = "/usr/sbin/lsof";
    std::filesystem::path ifconfig = "/sbin/ifconfig";
    std::filesystem::path netstat = "/usr/sbin/netstat";
    // The program that opens a web page in the default browser.
#if defined(__APPLE__)
    std::filesystem::path open = "/usr/bin/open";
#else
    std::filesystem::path open = "/usr/bin/xdg-open";
#endif
};

// What an update package may expand to when it is unpacked: far above any
// real bundle, far below what fills a disk.
struct UnpackLimits {
    std::uint64_t bytes = std::uint64_t { 2 } << 30;
    std::uint64_t entries = 100'000;
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    // Base64 of the Minisign public-key text that checks update packages.
    std::string pubkey;
    UnpackLimits unpack_limits;
};

struct Settings {
    // Unset folders are resolved the platform's way (see paths.h).
    std::optional<std::filesystem::path> resource_dir;
    std::optional<std::filesystem::path> data_dir;
    std::optional<std::filesystem::path> local_data_dir;
    Tools tools;
    std::vector<std::string> connectivity_endpoints;
    UpdaterSettings updater;
    std::string web_domain;
    std::string doh_server_name;
    // Extra certificate authorities trusted for TLS (tests); never replaces the system ones.
    std::optional<std::filesystem::path> ca_file;
    // The folder that stands for the machine's root when selected applications and programs are
    // looked up on disk (tests build a small tree); the paths written into documents omit it.
    std::filesystem::path system_root = "/";
    // The installed application bundle that an update replaces; unset means
    // the "X.app" folder that holds the running executable.
    std::optional<std::filesystem::path> app_bundle;
    // How long a core may take to check a configuration before it is ended and the
    // check counts as failed; a real check takes well under a second.
    std::chrono::milliseconds core_check_limit { std::chrono::seconds(30) };
    // The shortest time between two automatic refreshes of the subscription,
    // whatever the provider asks for: an hour. A development profile lowers
    // it so that a test sees a refresh come due within seconds.
    std::chrono::seconds subscription_refresh_floor { std::chrono::hours(1) };
};

// The compiled-in values.
Settings default_settings();

// Reads a development profile (JSON, every key optional) over the defaults.
// The message is one line fit for standard error.
[[nodiscard]] base::Result<Settings> load_dev_profile(const std::filesystem::path& file);

} // namespace platform
