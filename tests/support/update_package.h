#pragma once

// Update packages for tests, built by tests/fixtures/updates/make_package.py.

#include "base/process.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace tests {

// The archive's bytes for these entries (see make_package.py).
inline std::string make_package(const std::filesystem::path& scratch, const nlohmann::json& entries)
{
    const auto out = scratch / "package.tar.gz";
    auto made = base::run("/usr/bin/python3",
        { std::string(TOVALK_FIXTURES_DIR) + "/updates/make_package.py", out.string() }, entries.dump());
    if (!made || !made->status.success())
        throw std::runtime_error("make_package.py failed: " + (made ? made->standard_error : made.error().message));
    std::ifstream in(out, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A bundle whose executable, when started, writes its arguments one a line
// to "restarted-with" beside the bundle, and whose "version" file says `version`.
inline nlohmann::json bundle_entries(const std::string& name, const std::string& version)
{
    return nlohmann::json::array({
        { { "name", name }, { "type", "dir" } },
        { { "name", name + "/Contents" }, { "type", "dir" } },
        { { "name", name + "/Contents/MacOS" }, { "type", "dir" } },
        { { "name", name + "/Contents/MacOS/tovalk-vpn" }, { "type", "file" }, { "mode", 0755 },
            { "data", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/../../../restarted-with\"\n" } },
        { { "name", name + "/Contents/version" }, { "type", "file" }, { "data", version } },
        { { "name", name + "/Contents/current" }, { "type", "symlink" }, { "target", "version" } },
    });
}

} // namespace tests
