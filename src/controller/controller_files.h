#pragma once

// What passes between this client and the privileged controller script: the
// shipped programs, the private working directory and the files exchanged in
// it. Both sides must agree on every name here byte for byte.

#include <array>
#include <string_view>

namespace controller {

// Shipped programs, resolved against the application's resource folder.
inline constexpr std::string_view CONTROLLER_SCRIPT_RESOURCE = "resources/macos/macos-vpn.sh";
inline constexpr std::string_view XRAY_RESOURCE = "resources/macos/xray";
inline constexpr std::string_view SING_BOX_RESOURCE = "resources/macos/sing-box";

// The private working directory under the local data folder, owner-only.
inline constexpr std::string_view WORKING_DIR_NAME = "runtime";

// Controller script command lines: `script serve DIR CLIENT_PID` (as
// administrator) and `script status DIR` (without privileges).
inline constexpr std::string_view SERVE_ARGUMENT = "serve";
inline constexpr std::string_view STATUS_ARGUMENT = "status";
// Exit statuses of `status`; any other ending is a failure with text on stderr.
inline constexpr int STATUS_EXIT_CONNECTED = 0;
inline constexpr int STATUS_EXIT_DISCONNECTED = 3;

// Commands the controller takes.
inline constexpr std::string_view COMMAND_START = "start";
inline constexpr std::string_view COMMAND_STOP = "stop";

// Written by the controller: the client's and the controller's process ids,
// decimal, whitespace-separated. Valid while the controller serves.
inline constexpr std::string_view READY_FILE = "macos-controller.ready";
// Written by the client: "ID WORD\n". It is written under the temporary name
// (prefix + client pid) and renamed into place, so the controller never sees
// half a command. The controller removes it when it takes the command.
inline constexpr std::string_view COMMAND_FILE = "macos-controller.command";
inline constexpr std::string_view COMMAND_TEMP_FILE_PREFIX = "macos-controller.command.";
// Written by the controller: prefix + command id. First line "ok" or "error",
// after "error" the message lines. The client removes it after reading.
inline constexpr std::string_view RESPONSE_FILE_PREFIX = "macos-controller.response.";

// Written by the client for the controller to read on "start".
inline constexpr std::string_view ROUTING_MODE_FILE = "macos-routing-mode";
inline constexpr std::string_view SING_BOX_CONFIG_FILE = "macos-sing-box-selected.json";
inline constexpr std::string_view XRAY_SYSTEM_CONFIG_FILE = "macos-xray-system.json";
inline constexpr std::string_view XRAY_BRIDGE_CONFIG_FILE = "macos-xray-bridge.json";

// Words of the routing-mode file (followed by one line feed). "selected" and
// "bypass" get XHTTP_MODE_SUFFIX when the session runs the local bridge.
inline constexpr std::string_view MODE_SYSTEM = "system";
inline constexpr std::string_view MODE_SYSTEM_SING_BOX = "system-singbox";
inline constexpr std::string_view MODE_SELECTED = "selected";
inline constexpr std::string_view MODE_BYPASS = "bypass";
inline constexpr std::string_view XHTTP_MODE_SUFFIX = "-xhttp";

// Present while the controller holds tunnel state. The two tunnel cores'
// pid files hold a decimal process id: the Xray core of the "system" mode and
// the sing-box core of every other mode. The controller writes each of them
// (by rename) right after starting its core, so its modification time is the
// moment the core was started.
inline constexpr std::string_view SELECTED_APPS_PID_FILE = "macos-selected-apps.pid";
inline constexpr std::string_view SYSTEM_PID_FILE = "windows-vpn.pid";
inline constexpr std::array<std::string_view, 2> TUNNEL_CORE_PID_FILES = { SYSTEM_PID_FILE, SELECTED_APPS_PID_FILE };
inline constexpr std::array<std::string_view, 5> TUNNEL_STATE_FILES = {
    SELECTED_APPS_PID_FILE,
    "macos-xray-bridge.pid",
    "macos-dns-state",
    SYSTEM_PID_FILE,
    "windows-xray-bridge.pid",
};

// The TUN interface of a session, which disappears after "stop".
inline constexpr std::string_view XRAY_TUN_INTERFACE = "utun20";
inline constexpr std::string_view SING_BOX_TUN_INTERFACE = "utun9";

} // namespace controller
