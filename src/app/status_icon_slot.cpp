/*
 * Translates both ways between the page and the status icon: words from the page become the view
 * the icon draws, and menu events become page events, window operations or an exit. Copies of a
 * slot share one icon through m_shared, so closures that captured a copy before start() see the
 * icon it makes later.
 */
#include "app/status_icon_slot.h"

#include <array>
#include <utility>

namespace app {

namespace {

constexpr std::array<std::pair<std::string_view, platform::IconState>, 5> STATES = { {
    { "disconnected", platform::IconState::Disconnected },
    { "connecting", platform::IconState::Connecting },
    { "connected", platform::IconState::Connected },
    { "degraded", platform::IconState::Degraded },
    { "unknown", platform::IconState::Unknown },
} };

void show_window(const platform::AppHandle& app)
{
    // Focus is requested last, after the window has been asked to leave the minimized state and to
    // show.
    for (auto op : { platform::WindowOp::Unminimize, platform::WindowOp::Show, platform::WindowOp::SetFocus })
        app.window_op("main", op);
}

} // namespace

// The pointer is null before start(), after stop() and when no icon could be made, so each use
// checks it first.
struct StatusIconSlot::Shared {
    std::unique_ptr<platform::StatusIcon> icon;
};

StatusIconSlot::StatusIconSlot()
    : m_shared(std::make_shared<Shared>())
{
}

void StatusIconSlot::start(platform::AppHandle app)
{
    m_shared->icon = platform::create_status_icon(
        [app = std::move(app)](platform::StatusIconEvent event) { on_status_icon_event(app, event); });
    if (m_shared->icon) {
        // Until the page says more, the icon knows nothing of the connection.
        m_shared->icon->show({ platform::IconState::Unknown, "Проверяем статус…", "Подключить", std::nullopt });
    }
}

void StatusIconSlot::stop()
{
    // Resetting the shared pointer takes the icon from every copy of the slot at once; visible()
    // then gives false.
    m_shared->icon.reset();
}

bool StatusIconSlot::visible() const
{
    return m_shared->icon && m_shared->icon->visible();
}

base::Result<void> StatusIconSlot::show(const StatusIconRequest& request)
{
    platform::StatusIconView view;
    // The match is exact and case-sensitive: "connected" gives Connected, while "Connected"
    // reaches the end and is refused.
    auto found = std::ranges::find(STATES, request.state, &std::pair<std::string_view, platform::IconState>::first);
    if (found == STATES.end())
        return base::fail(base::ErrorKind::damaged, "Неизвестное состояние значка: " + std::string(request.state));
    view.state = found->second;
    const std::string_view action = request.action;
    if (action == "connect")
        view.action = platform::IconAction::Connect;
    else if (action == "disconnect")
        view.action = platform::IconAction::Disconnect;
    else if (action == "none")
        view.action = std::nullopt;
    else
        return base::fail(base::ErrorKind::damaged, "Неизвестное действие значка: " + std::string(action));
    view.status_line = std::string(request.status_line);
    view.action_label = std::string(request.action_label);
    // Both words are checked before this point, so a bad request fails even without an icon, while
    // a valid one succeeds and draws nothing.
    if (m_shared->icon)
        m_shared->icon->show(view);
    return {};
}

void on_status_icon_event(const platform::AppHandle& app, platform::StatusIconEvent event)
{
    switch (event) {
    case platform::StatusIconEvent::Connect:
        app.emit(STATUS_ICON_EVENT, { { "action", "connect" } });
        break;
    case platform::StatusIconEvent::Disconnect:
        app.emit(STATUS_ICON_EVENT, { { "action", "disconnect" } });
        break;
    case platform::StatusIconEvent::Open:
        show_window(app);
        break;
    case platform::StatusIconEvent::Quit:
        app.exit();
        break;
    case platform::StatusIconEvent::Hidden:
        // Without its icon a hidden window could not be reached again.
        app.window_op("main", platform::WindowOp::Show);
        break;
    }
}

} // namespace app
