#pragma once

// The application's status icon: the connection's state at a glance in the
// desktop's tray (the menu bar on macOS), with a small menu. One interface,
// a backend per platform: on Linux a StatusNotifierItem with a
// com.canonical.dbusmenu menu on the session bus (status_icon_linux.cpp); on
// macOS an NSStatusItem (docs/macos.md).
//
// The icon shows what it is told and reports what the user picked; the page
// decides every word, from the same status it polls.

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

enum class IconState { Disconnected, Connecting, Connected, Degraded, Unknown };

enum class IconAction { Connect, Disconnect };

struct StatusIconView {
    IconState state = IconState::Disconnected;
    // The first row of the menu (not selectable), also the tooltip.
    std::string status_line = "Не подключено";
    std::string action_label = "Подключить";
    // What the action row asks for; none while it is disabled.
    std::optional<IconAction> action = IconAction::Connect;
};

enum class StatusIconEvent {
    Connect,
    Disconnect,
    // "Открыть Tovalk VPN", or a click on the icon itself.
    Open,
    Quit,
    // The desktop stopped showing the icon (its tray went away).
    Hidden,
};

class StatusIcon {
public:
    using Listener = std::function<void(StatusIconEvent)>;
    virtual ~StatusIcon() = default;
    virtual void show(const StatusIconView& view) = 0;
    // Whether a tray on the desktop shows the icon right now. Safe from any thread.
    virtual bool visible() const = 0;
};

// The platform's status icon, on the main thread (its listener is called
// there too). Null when this desktop cannot have one at all (no session
// bus); an icon whose tray is missing now stays invisible and appears when a
// tray does. `bus_address` names a bus other than the session bus (tests).
std::unique_ptr<StatusIcon> create_status_icon(
    StatusIcon::Listener listener, const std::optional<std::string>& bus_address = std::nullopt);

} // namespace platform
