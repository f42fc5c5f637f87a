#pragma once

// Lays out the shipped programs under a resource folder the way the
// application looks for them: the stand-in controller script and placeholder
// cores (the controller client only checks that they are files).

#include <filesystem>
#include <fstream>

namespace tests {

inline const std::filesystem::path FIXTURES = TOVALK_FIXTURES_DIR;

inline void install_fake_controller(const std::filesystem::path& resource_dir)
{
    std::filesystem::path macos = resource_dir / "resources" / "macos";
    std::filesystem::create_directories(macos);
    std::filesystem::copy_file(FIXTURES / "controller" / "macos-vpn.sh", macos / "macos-vpn.sh");
    std::ofstream(macos / "xray").put('\n');
    std::ofstream(macos / "sing-box").put('\n');
}

} // namespace tests
