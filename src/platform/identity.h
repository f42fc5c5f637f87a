#pragma once

// The application's compiled-in identity.

#include <string_view>

namespace platform {

inline constexpr std::string_view PRODUCT_NAME = "Tovalk VPN";
inline constexpr std::string_view IDENTIFIER = "com.zorvan.vpn";
// A semantic version: the updater compares against it and the page shows it.
inline constexpr std::string_view VERSION = "0.2.16";
inline constexpr std::string_view PACKAGE_NAME = "zorvanvpn-desktop";
inline constexpr std::string_view DESCRIPTION = "Tovalk VPN desktop client";

} // namespace platform
