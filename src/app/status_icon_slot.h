#pragma once

// The application's status icon (platform/status_icon.h): made at start-up,
// shown as the page describes it, and its menu turned into the page's own
// actions, the window's and the application's.

#include "base/result.h"
#include "platform/app.h"
#include "platform/status_icon.h"

#include <memory>
#include <string_view>

namespace app {

// Sent to the page when the icon's menu asks to connect or disconnect, with
// {"action": "connect"} or {"action": "disconnect"}: the page runs its own
// connect button, with its routing choice and its rules.
inline constexpr std::string_view STATUS_ICON_EVENT = "status-icon-action";

// What the page asks the icon to show, as its words: `state` (disconnected,
// connecting, connected, degraded or unknown), the menu's state line, the
// connect row's `action` (connect, disconnect or none) and its label.
struct StatusIconRequest {
    std::string_view state;
    std::string_view status_line;
    std::string_view action;
    std::string_view action_label;
};

// Managed state. Main thread only, like the icon itself.
class StatusIconSlot {
public:
    StatusIconSlot();

    // Makes the icon; without a session bus there is none, and every other
    // call does nothing.
    void start(platform::AppHandle app);
    // Removes the icon from the desktop (at exit).
    void stop();
    // Whether a tray shows the icon now. Safe from any thread once started.
    bool visible() const;
    // The `set_status_icon` command; an unknown state or action is refused.
    [[nodiscard]] base::Result<void> show(const StatusIconRequest& request);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

// What the icon's menu does, given the running application.
void on_status_icon_event(const platform::AppHandle& app, platform::StatusIconEvent event);

} // namespace app
