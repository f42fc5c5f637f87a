#pragma once

// The desktop's light/dark setting as the settings portal gives it
// (org.freedesktop.portal.Settings, key "color-scheme" in
// "org.freedesktop.appearance"), read once and then followed while the
// window is open. GTK 3 and its WebKit view know only the theme's own dark
// preference; this is the desktop-wide choice (GNOME, KDE and others set it)
// that the window then passes on to them. Without a session bus or a portal
// it stays silent and the theme decides, as before.
//
// GIO only, so that it runs against a stand-in portal on a private bus.

#include <gio/gio.h>

#include <functional>
#include <optional>

namespace platform::gtk {

enum class ColorScheme { NoPreference, PreferDark, PreferLight };

// The portal's value: a uint32, inside as many variants as the portal wraps
// it in (its Read method wraps it twice). Values the portal may add later
// count as no preference, as the portal asks; any other type is nothing.
std::optional<ColorScheme> parse_color_scheme(GVariant* value);

// Whether the window prefers the dark appearance: as the desktop says when it
// made a choice, as the theme would have it otherwise.
bool prefers_dark(ColorScheme scheme, bool theme_prefers_dark);

class DesktopAppearance {
public:
    using Listener = std::function<void(ColorScheme)>;

    // Watches the portal on the session bus, which it connects to without
    // blocking. `listener` runs on this thread's main context: with the value
    // the portal holds now, and with every later change.
    explicit DesktopAppearance(Listener listener);
    // The same on `bus`.
    DesktopAppearance(GDBusConnection* bus, Listener listener);
    ~DesktopAppearance();
    DesktopAppearance(const DesktopAppearance&) = delete;
    DesktopAppearance& operator=(const DesktopAppearance&) = delete;

private:
    static void on_bus(GObject* source, GAsyncResult* result, gpointer self);
    static void on_read(GObject* source, GAsyncResult* result, gpointer self);
    static void on_setting_changed(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* interface,
        const gchar* signal, GVariant* parameters, gpointer self);
    void watch(GDBusConnection* bus);
    void tell(GVariant* value);

    Listener m_listener;
    // Cancelled on destruction: a reply that arrives later finds it so and
    // leaves this object alone.
    GCancellable* m_cancellable;
    GDBusConnection* m_bus = nullptr;
    guint m_subscription = 0;
    // A change already heard is newer than the answer to the first read.
    bool m_heard_change = false;
};

} // namespace platform::gtk
