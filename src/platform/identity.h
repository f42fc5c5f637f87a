#pragma once

// The application's compiled-in identity.

#include <string_view>

namespace platform {

inline constexpr std::string_view PRODUCT_NAME = "Tovalk VPN";
inline constexpr std::string_view IDENTIFIER = "com.zorvan.vpn";
// A semantic version: the updater compares against it and the page shows it.
// It is the CMake project's version (the build hands it in as TOVALK_VERSION).
inline constexpr std::string_view VERSION = TOVALK_VERSION;
inline constexpr std::string_view PACKAGE_NAME = "zorvanvpn-desktop";
inline constexpr std::string_view DESCRIPTION = "Tovalk VPN desktop client";

} // namespace platform
