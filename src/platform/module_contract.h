#pragma once

// The parts of the program that need big libraries live in modules of their
// own, beside the executable, loaded only when they are used: the
// application itself (libcurl, ICU, libsodium, libarchive, GLib and the page,
// some fifty libraries), the window (GTK and WebKitGTK, some 180 more) and
// the dev host (libsoup). A probe supervisor, started by the dozen during a
// node check and each under a readiness limit, maps none of them; the dev
// host never maps the window; test programs link only what they test.
//
// The names and function types below are the whole contract between the
// executable and a module. Both sides are built from the same tree by the
// same compiler, so C++ types cross the boundary as they are. A backend
// module takes the platform layer's functions from whoever loaded it: the
// application module, or a test program that exports them itself. The loader
// is platform/backend_modules.h.

#include "platform/app.h"
#include "platform/devhost_start.h"
#include "platform/window_config.h"

#include <cstdint>
#include <optional>

namespace platform {

// Each module exports one function with C linkage, found by its name. A
// backend module's function returns a new backend owned by the caller, or
// null when the backend could not be set up.
inline constexpr const char* WINDOW_MODULE_FILE = "tovalk-vpn-window.so";
inline constexpr const char* WINDOW_MODULE_ENTRY = "tovalk_create_window_backend";
using CreateWindowBackend = Backend* (*)(const WindowConfig& config);

// The window's libraries (GTK, WebKitGTK and theirs) and no code: loaded
// before the application module when a window will open, they are bound
// while the only other libraries are the executable's few. Loaded after it,
// each of their symbols was first looked for in the application's fifty
// libraries as well, which cost some 50 ms of CPU before the window showed.
inline constexpr const char* WINDOW_LIBRARIES_FILE = "tovalk-vpn-window-libraries.so";

inline constexpr const char* DEVHOST_MODULE_FILE = "tovalk-vpn-devhost.so";
inline constexpr const char* DEVHOST_MODULE_ENTRY = "tovalk_create_devhost_backend";
using CreateDevHostBackend = Backend* (*)(const DevHostStart& start);

} // namespace platform
