#pragma once

// The one window of the application, as the gtk backend creates it.

#include <string>

namespace platform {

struct WindowConfig {
    // Window operations address the window by this label.
    std::string label = "main";
    std::string title = "Tovalk VPN";
    // The embedded page the window opens.
    std::string content = "index.html";
    // Inner size in logical pixels; there is no maximum.
    int width = 1060;
    int height = 780;
    int min_width = 760;
    int min_height = 620;
    bool resizable = true;
    bool decorated = true;
    bool visible = true;
    bool focused = true;
    // Whether a WebDriver may drive the page (started with --automation).
    bool automation = false;
};

} // namespace platform
