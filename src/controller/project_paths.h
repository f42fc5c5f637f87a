#pragma once

// Where one installation keeps the programs and files the controller uses.

#include "base/result.h"
#include "platform/app.h"

#include <filesystem>

namespace controller {

struct ProjectPaths {
    std::filesystem::path sing_box;
    std::filesystem::path xray;
    std::filesystem::path controller_script;
    // Private to this user (0700); shared with the controller script.
    std::filesystem::path working_dir;
    std::filesystem::path sing_box_config;
    std::filesystem::path xray_system_config;
    std::filesystem::path xray_bridge_config;
    std::filesystem::path routing_mode_file;
};

// The private working directory shared with the controller script ("runtime"
// under the local data folder). Every reader and writer of the controller's
// files takes it from here, so they cannot disagree on where to look when the
// data and local data folders differ. Nothing is created.
[[nodiscard]] base::Result<std::filesystem::path> working_dir(const platform::AppHandle& app);

// Resolves the shipped programs, checks that they are all there, and creates
// the working directory (owner-only) when needed. Built afresh on every call,
// so a folder removed meanwhile is created again.
[[nodiscard]] base::Result<ProjectPaths> project_paths(platform::AppHandle app);

} // namespace controller
