/*
 * Follows the desktop's light or dark preference through the settings portal on the session bus
 * and tells a listener each value it can parse. Once connected, it subscribes to changes before it
 * asks for the current value, so that a change in between is not missed. Signal and reply end in
 * the same parser, and a flag drops the reply once a change has been heard. One cancellable covers
 * the pending asynchronous calls, because their callbacks carry a plain pointer to the object.
 */
#include "platform/gtk/desktop_appearance.h"

#include <string>
#include <string_view>

namespace platform::gtk {

namespace {

constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SETTINGS_INTERFACE = "org.freedesktop.portal.Settings";
constexpr std::string_view APPEARANCE_NAMESPACE = "org.freedesktop.appearance";
constexpr std::string_view COLOR_SCHEME_KEY = "color-scheme";
// A portal that is installed but slow to start must not keep its answer
// pending for long; the theme's own preference holds meanwhile.
constexpr int READ_TIMEOUT_MS = 5000;

} // namespace

// Unwraps any depth of variants, so a uint32 1 inside two variants still gives PreferDark. Null or
// another type gives nothing, while an unknown number such as 7 counts as NoPreference.
std::optional<ColorScheme> parse_color_scheme(GVariant* value)
{
    if (!value)
        return std::nullopt;
    // The loop releases each layer it leaves; this extra reference keeps the caller's own intact.
    g_variant_ref(value);
    while (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(value);
        g_variant_unref(value);
        value = inner;
    }
    std::optional<ColorScheme> scheme;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
        switch (g_variant_get_uint32(value)) {
        case 1:
            scheme = ColorScheme::PreferDark;
            break;
        case 2:
            scheme = ColorScheme::PreferLight;
            break;
        default:
            scheme = ColorScheme::NoPreference;
            break;
        }
    }
    g_variant_unref(value);
    return scheme;
}

bool prefers_dark(ColorScheme scheme, bool theme_prefers_dark)
{
    switch (scheme) {
    case ColorScheme::PreferDark:
        return true;
    case ColorScheme::PreferLight:
        return false;
    case ColorScheme::NoPreference:
        break;
    }
    return theme_prefers_dark;
}

DesktopAppearance::DesktopAppearance(Listener listener)
    : m_listener(std::move(listener))
    , m_cancellable(g_cancellable_new())
{
    g_bus_get(G_BUS_TYPE_SESSION, m_cancellable, &DesktopAppearance::on_bus, this);
}

DesktopAppearance::DesktopAppearance(GDBusConnection* bus, Listener listener)
    : m_listener(std::move(listener))
    , m_cancellable(g_cancellable_new())
{
    watch(bus);
}

DesktopAppearance::~DesktopAppearance()
{
    // Cancelling makes the pending calls finish with an error, and their callbacks then return
    // before touching the destroyed object.
    g_cancellable_cancel(m_cancellable);
    if (m_bus) {
        if (m_subscription)
            g_dbus_connection_signal_unsubscribe(m_bus, m_subscription);
        g_object_unref(m_bus);
    }
    g_object_unref(m_cancellable);
}

void DesktopAppearance::on_bus(GObject*, GAsyncResult* result, gpointer self)
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (!bus) {
        // Cancelled: `self` is gone. Otherwise there is no session bus, and
        // the theme decides.
        g_error_free(error);
        return;
    }
    static_cast<DesktopAppearance*>(self)->watch(bus);
    // watch took its own reference, so the one from g_bus_get_finish is released here.
    g_object_unref(bus);
}

void DesktopAppearance::watch(GDBusConnection* bus)
{
    m_bus = G_DBUS_CONNECTION(g_object_ref(bus));
    // Only from the portal's own name: the bus delivers no one else's signal
    // under it.
    m_subscription = g_dbus_connection_signal_subscribe(m_bus, PORTAL_NAME, SETTINGS_INTERFACE, "SettingChanged",
        PORTAL_PATH, std::string(APPEARANCE_NAMESPACE).c_str(), G_DBUS_SIGNAL_FLAGS_NONE,
        &DesktopAppearance::on_setting_changed, this, nullptr);
    // Read rather than the newer ReadOne: every version of the portal has it.
    g_dbus_connection_call(m_bus, PORTAL_NAME, PORTAL_PATH, SETTINGS_INTERFACE, "Read",
        g_variant_new("(ss)", std::string(APPEARANCE_NAMESPACE).c_str(), std::string(COLOR_SCHEME_KEY).c_str()),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, READ_TIMEOUT_MS, m_cancellable, &DesktopAppearance::on_read,
        this);
}

void DesktopAppearance::on_read(GObject* source, GAsyncResult* result, gpointer self)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
        // No portal or a portal without this key: the theme decides until a
        // change is heard. Or cancelled, and `self` is gone.
        g_error_free(error);
        return;
    }
    auto* appearance = static_cast<DesktopAppearance*>(self);
    // A change heard before this reply is the newer word; passing the reply on could put an older
    // value back.
    if (!appearance->m_heard_change) {
        GVariant* value = g_variant_get_child_value(reply, 0);
        appearance->tell(value);
        g_variant_unref(value);
    }
    g_variant_unref(reply);
}

void DesktopAppearance::on_setting_changed(
    GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer self)
{
    // g_variant_get below needs exactly this signature, so a signal of another shape is dropped
    // first.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")))
        return;
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // The & borrows both strings from the parameters; only the value is a new reference to
    // release.
    g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
    // Comparing with a string_view compares the text, not the pointers.
    if (space == APPEARANCE_NAMESPACE && key == COLOR_SCHEME_KEY) {
        auto* appearance = static_cast<DesktopAppearance*>(self);
        // Set before parsing, so even a change with an unreadable value makes a later read reply
        // void.
        appearance->m_heard_change = true;
        appearance->tell(value);
    }
    g_variant_unref(value);
}

void DesktopAppearance::tell(GVariant* value)
{
    // A value of the wrong type is not reported, so the listener keeps what it was last told.
    if (auto scheme = parse_color_scheme(value))
        m_listener(*scheme);
}

} // namespace platform::gtk
