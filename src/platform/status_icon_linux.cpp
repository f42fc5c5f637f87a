/*
 * Puts the application's icon and its small menu into the desktop tray by exporting two D-Bus
 * objects that tray hosts read and call. The factory opens a bus connection and hands it to
 * SniIcon, which watches for a tray watcher and registers with whichever one is present. After
 * that the flow is pull-based: show() stores the new view and emits change signals without the new
 * content, and the host reads properties and layout back from the stored view. Clicks arrive as
 * method calls and leave through the listener as StatusIconEvent values. The GDBus handlers hold a
 * raw pointer to the icon, so the destructor has to detach them before the object is gone.
 */
#include "platform/glib_util.h"
#include "platform/identity.h"
#include "platform/status_icon.h"

#include <gio/gio.h>

#include <array>
#include <atomic>
#include <string_view>
#include <unistd.h>
#include <vector>

// A StatusNotifierItem (the tray protocol of KDE, the GNOME AppIndicator
// extension, XFCE, LXQt and others) with its menu over com.canonical.dbusmenu,
// spoken over GDBus directly: the item and the menu are two small objects on
// our own name, registered with the desktop's StatusNotifierWatcher. Without
// a watcher nothing is exported or registered; when one appears later
// (a panel that starts after us) the item registers then.

namespace platform {

namespace {

constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char* WATCHER_INTERFACE = "org.kde.StatusNotifierWatcher";
// Registration gives the watcher just a bus name, so the item has to sit at this path, where hosts
// look for it by convention. The menu path below is a free choice, because hosts learn it from the
// item's Menu property.
constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
constexpr const char* MENU_PATH = "/MenuBar";
constexpr const char* MENU_INTERFACE = "com.canonical.dbusmenu";
// A watcher answers at once or is broken; the main thread waits no longer.
constexpr int CALL_TIMEOUT_MS = 2000;

// GDBus checks incoming calls against this XML before the handlers see them, so the fixed format
// strings in on_menu_call can rely on the argument types declared here. A new method or property
// needs both an entry here and a branch in the matching handler, and the type the handler returns
// must agree with the declaration.
constexpr const char* INTROSPECTION = R"xml(<node>
<interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
</interface>
<interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
    <arg type="i" name="parentId" direction="in"/>
    <arg type="i" name="recursionDepth" direction="in"/>
    <arg type="as" name="propertyNames" direction="in"/>
    <arg type="u" name="revision" direction="out"/>
    <arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
    <arg type="ai" name="ids" direction="in"/>
    <arg type="as" name="propertyNames" direction="in"/>
    <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
    <arg type="i" name="id" direction="in"/>
    <arg type="s" name="name" direction="in"/>
    <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
    <arg type="i" name="id" direction="in"/>
    <arg type="s" name="eventId" direction="in"/>
    <arg type="v" name="data" direction="in"/>
    <arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
    <arg type="a(isvu)" name="events" direction="in"/>
    <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow">
    <arg type="i" name="id" direction="in"/>
    <arg type="b" name="needUpdate" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
    <arg type="ai" name="ids" direction="in"/>
    <arg type="ai" name="updatesNeeded" direction="out"/>
    <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
    <arg type="a(ia{sv})" name="updatedProps"/>
    <arg type="a(ias)" name="removedProps"/>
  </signal>
  <signal name="LayoutUpdated">
    <arg type="u" name="revision"/>
    <arg type="i" name="parent"/>
  </signal>
  <signal name="ItemActivationRequested">
    <arg type="i" name="id"/>
    <arg type="u" name="timestamp"/>
  </signal>
</interface>
</node>)xml";

// The rows of the menu, by their dbusmenu ids; 0 is the root.
enum MenuId : gint32 { ROOT = 0, STATUS_LINE, FIRST_SEPARATOR, ACTION, OPEN, SECOND_SEPARATOR, QUIT };
// The order here is the order in which the host draws the rows. A new row needs an id in MenuId
// between STATUS_LINE and QUIT, because is_row() accepts that whole range, as well as an entry
// here and a case in row_properties().
constexpr std::array<gint32, 6> ROWS = { STATUS_LINE, FIRST_SEPARATOR, ACTION, OPEN, SECOND_SEPARATOR, QUIT };

// Icons of the freedesktop icon theme that every tray host can find.
const char* icon_name(IconState state)
{
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when IconState grows.
    switch (state) {
    case IconState::Disconnected:
        return "network-vpn-disconnected-symbolic";
    case IconState::Connecting:
        return "network-vpn-acquiring-symbolic";
    case IconState::Connected:
        return "network-vpn-symbolic";
    case IconState::Degraded:
        return "network-vpn-no-route-symbolic";
    case IconState::Unknown:
        return "network-vpn-disabled-symbolic";
    }
    // Reached just for a value outside the enumerators; the host then gets an empty icon name.
    return "";
}

// dbusmenu reads "_" as the mark of an access key; a server's name must
// show as it is written.
std::string menu_label(std::string_view text)
{
    // Doubling the mark makes it literal: "nl_1" is sent as "nl__1" and drawn as "nl_1". Working
    // byte by byte is fine for UTF-8, since the bytes of a multi-byte character never equal "_".
    std::string label;
    for (char c : text) {
        label += c;
        if (c == '_')
            label += '_';
    }
    return label;
}

// Construct, update and destroy this on the thread that runs the main context: GDBus dispatches
// the handlers there, and m_view has no lock. visible() is the exception, as it reads two atomics.
class SniIcon final : public StatusIcon {
public:
    // Takes over the caller's reference to `bus`; the destructor drops it. The process id keeps
    // the name distinct per process, for example "org.kde.StatusNotifierItem-4321-1" for process
    // 4321. With a watcher present, construction makes four blocking calls of at most two seconds
    // each, so a very slow bus can hold the main thread for about eight seconds.
    SniIcon(GDBusConnection* bus, Listener listener)
        : m_bus(bus)
        , m_listener(std::move(listener))
        , m_name("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1")
    {
        // The session bus may go away before we do (a test's private bus, a
        // desktop that ends); that ends the icon, never the application.
        g_dbus_connection_set_exit_on_close(m_bus, FALSE);
        // Subscribing comes before the watcher_present() check. A watcher that starts between the
        // two is then seen by at least one of them, while the reverse order could miss it. The
        // filter on the first argument limits delivery to changes of the watcher's own name.
        m_watcher_subscription = g_dbus_connection_signal_subscribe(m_bus, "org.freedesktop.DBus",
            "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", WATCHER_NAME, G_DBUS_SIGNAL_FLAGS_NONE,
            &SniIcon::on_watcher_owner_changed, this, nullptr);
        m_host_subscription
            = g_dbus_connection_signal_subscribe(m_bus, WATCHER_NAME, WATCHER_INTERFACE, "StatusNotifierHostRegistered",
                WATCHER_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &SniIcon::on_host_registered, this, nullptr);
        // If a watcher's arrival is seen both here and as a queued signal, register_item() runs
        // twice. The second run skips the export and the name request and just repeats the
        // registration.
        if (watcher_present())
            register_item();
    }

    ~SniIcon() override
    {
        // The subscriptions and the exported objects were set up with a raw `this` and no destroy
        // callback, so they must be removed while the object still exists. The object ids are zero
        // if no watcher ever led to an export.
        g_dbus_connection_signal_unsubscribe(m_bus, m_watcher_subscription);
        g_dbus_connection_signal_unsubscribe(m_bus, m_host_subscription);
        if (m_item_object)
            g_dbus_connection_unregister_object(m_bus, m_item_object);
        if (m_menu_object)
            g_dbus_connection_unregister_object(m_bus, m_menu_object);
        if (m_owns_name) {
            // The watcher forgets an item whose name is released.
            g_dbus_connection_call(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "ReleaseName", g_variant_new("(s)", m_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                nullptr, nullptr);
            // The release is sent without waiting for a reply, so it may still be queued here. The
            // flush writes it out before the reference to the connection is dropped.
            g_dbus_connection_flush_sync(m_bus, nullptr, nullptr);
        }
        if (m_node)
            g_dbus_node_info_unref(m_node);
        g_object_unref(m_bus);
    }

    void show(const StatusIconView& view) override
    {
        // The differences have to be worked out before m_view is overwritten, and the signals sent
        // after, because a host answers a signal by reading the new values. Suppose the status
        // line alone changes on a fresh exported icon: NewToolTip goes out, then LayoutUpdated
        // with revision 2, and no NewIcon.
        bool icon_changed = view.state != m_view.state;
        bool text_changed = view.status_line != m_view.status_line;
        bool menu_changed = text_changed || view.action_label != m_view.action_label || view.action != m_view.action;
        m_view = view;
        // Before the export there is nobody to notify. The stored view is enough, as the first
        // host to read the item gets the latest one.
        if (!m_item_object)
            return;
        if (icon_changed)
            emit(ITEM_PATH, ITEM_INTERFACE, "NewIcon", nullptr);
        if (text_changed)
            emit(ITEM_PATH, ITEM_INTERFACE, "NewToolTip", nullptr);
        // The parent given is the root, so the host rereads the entire menu. The revision is
        // raised before it is sent and GetLayout reports the same number, which lets a host match
        // a layout to its signal.
        if (menu_changed)
            emit(MENU_PATH, MENU_INTERFACE, "LayoutUpdated", g_variant_new("(ui)", ++m_revision, ROOT));
    }

    // Both halves are needed: a watcher may know the item while no panel is there to draw it.
    bool visible() const override { return m_registered && m_host; }

private:
    // A failed or timed-out call counts as "no watcher". That loses nothing lasting, since the
    // ownership signal still triggers registration when a watcher appears.
    bool watcher_present()
    {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", WATCHER_NAME), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, &error);
        if (!reply) {
            g_error_free(error);
            return false;
        }
        // The "b" format writes a gboolean, which is an int; a C++ bool would be too small for it.
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        return owned;
    }

    // Exports the two objects (once), takes our name and tells the watcher.
    // Each step waits at most CALL_TIMEOUT_MS; a failure leaves the icon
    // invisible until the next watcher appears.
    void register_item()
    {
        // The objects are exported before the name is taken and announced, so a host that hears of
        // the item finds something at its paths.
        if (!export_objects())
            return;
        // The name is kept when a watcher goes away, so registering with its successor skips this
        // step.
        if (!m_owns_name) {
            GVariant* reply = call_bus("RequestName", g_variant_new("(su)", m_name.c_str(), 4u), "(u)");
            if (!reply)
                return;
            guint32 result = 0;
            g_variant_get(reply, "(u)", &result);
            g_variant_unref(reply);
            // 1: we own it now; 4: we owned it already.
            m_owns_name = result == 1 || result == 4;
            // Any other result means the name is not ours. Going on would announce a name that
            // does not lead to this connection.
            if (!m_owns_name)
                return;
        }
        // Calls to the exported objects are dispatched by the main loop, which does not run during
        // this wait. A host that reads the item in the meantime gets its answer after control
        // returns there.
        GError* error = nullptr;
        GVariant* registered = g_dbus_connection_call_sync(m_bus, WATCHER_NAME, WATCHER_PATH, WATCHER_INTERFACE,
            "RegisterStatusNotifierItem", g_variant_new("(s)", m_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
            CALL_TIMEOUT_MS, nullptr, &error);
        // m_registered is already false here: it starts that way, and on_watcher_owner_changed()
        // clears it before trying again.
        if (!registered) {
            g_error_free(error);
            return;
        }
        g_variant_unref(registered);
        m_registered = true;
        m_host = host_registered();
    }

    // A watcher that does not say otherwise is taken to have a host: the
    // property is a later addition that some watchers lack.
    bool host_registered()
    {
        GError* error = nullptr;
        GVariant* reply
            = g_dbus_connection_call_sync(m_bus, WATCHER_NAME, WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", WATCHER_INTERFACE, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
                G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, &error);
        if (!reply) {
            g_error_free(error);
            return true;
        }
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        // Just a real boolean false means "no host"; a value of another type counts as a host. The
        // type test must come first, because g_variant_get_boolean() may be called on a boolean
        // alone.
        bool host = !g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(value);
        g_variant_unref(value);
        g_variant_unref(reply);
        return host;
    }

    // Returns null on an error, a timeout or a reply of another type than `reply_type`. Otherwise
    // the caller owns the reply and must unref it. A floating `parameters` is consumed either way.
    GVariant* call_bus(const char* method, GVariant* parameters, const char* reply_type)
    {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", method, parameters, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
            CALL_TIMEOUT_MS, nullptr, &error);
        if (!reply)
            g_error_free(error);
        return reply;
    }

    bool export_objects()
    {
        if (m_item_object)
            return true;
        // The interface descriptions looked up below belong to this node, so it is kept in m_node
        // and released in the destructor.
        m_node = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
        // The empty third slot is the property setter. The XML declares each property read-only,
        // so no write has to be handled.
        static const GDBusInterfaceVTable item_vtable
            = { &SniIcon::on_item_call, &SniIcon::on_item_property, nullptr, {} };
        static const GDBusInterfaceVTable menu_vtable
            = { &SniIcon::on_menu_call, &SniIcon::on_menu_property, nullptr, {} };
        m_item_object = g_dbus_connection_register_object(m_bus, ITEM_PATH,
            g_dbus_node_info_lookup_interface(m_node, ITEM_INTERFACE), &item_vtable, this, nullptr, nullptr);
        m_menu_object = g_dbus_connection_register_object(m_bus, MENU_PATH,
            g_dbus_node_info_lookup_interface(m_node, MENU_INTERFACE), &menu_vtable, this, nullptr, nullptr);
        return m_item_object && m_menu_object;
    }

    // The null destination makes this a broadcast. Errors are dropped, because the view stays
    // stored and a host can still read it later. A floating `parameters` is consumed.
    void emit(const char* path, const char* interface, const char* signal, GVariant* parameters)
    {
        g_dbus_connection_emit_signal(m_bus, nullptr, path, interface, signal, parameters, nullptr);
    }

    void tell(StatusIconEvent event)
    {
        if (m_listener)
            m_listener(event);
    }

    // An empty owner string means "nobody". From "" to ":1.5" a watcher appeared, from ":1.5" to
    // "" it left, and from ":1.5" to ":1.9" it was replaced.
    static void on_watcher_owner_changed(
        GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer data)
    {
        auto* self = static_cast<SniIcon*>(data);
        const gchar* name = nullptr;
        const gchar* old_owner = nullptr;
        const gchar* new_owner = nullptr;
        g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
        // Taken before the flag is cleared, to tell a loss from a replacement. If a new watcher
        // accepts the item within this call, the icon counts as visible again and no Hidden event
        // is sent; an icon that was not visible before sends none either.
        bool was_visible = self->visible();
        // A new watcher knows nothing of earlier registrations, so the flag is cleared even when
        // one takes over directly.
        self->m_registered = false;
        if (new_owner[0] != '\0')
            self->register_item();
        if (was_visible && !self->visible())
            self->tell(StatusIconEvent::Hidden);
    }

    // Covers a panel that joins a watcher already holding our item: the icon becomes visible
    // without registering again.
    static void on_host_registered(
        GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data)
    {
        static_cast<SniIcon*>(data)->m_host = true;
    }

    static void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
        GDBusMethodInvocation* invocation, gpointer data)
    {
        // The item's methods return no values, so one empty reply fits them all. It goes out
        // before the listener runs, which keeps the host from waiting while the window opens.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // A click on the icon itself opens the window; its menu comes from
        // the host (ContextMenu has nothing to do here).
        if (std::string_view(method) == "Activate")
            static_cast<SniIcon*>(data)->tell(StatusIconEvent::Open);
    }

    // An empty array has no element to take its type from, so the type is spelled out. With no
    // pixmaps offered, a host is left with the themed icon name.
    static GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

    static GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
        GError** error, gpointer data)
    {
        auto* self = static_cast<SniIcon*>(data);
        std::string_view name = property;
        if (name == "Category")
            return g_variant_new_string("ApplicationStatus");
        if (name == "Id")
            return g_variant_new_string("tovalk-vpn");
        if (name == "Title")
            return g_variant_new_string(std::string(PRODUCT_NAME).c_str());
        if (name == "Status")
            return g_variant_new_string("Active");
        if (name == "WindowId")
            return g_variant_new_int32(0);
        if (name == "IconName")
            return g_variant_new_string(icon_name(self->m_view.state));
        if (name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName")
            return g_variant_new_string("");
        if (name == "IconPixmap" || name == "OverlayIconPixmap" || name == "AttentionIconPixmap")
            return no_pixmaps();
        // The fields are icon name, pixmaps, title and text. The "@" takes the finished array as
        // it is, and the strings are copied before the temporaries end.
        if (name == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", icon_name(self->m_view.state), no_pixmaps(),
                std::string(PRODUCT_NAME).c_str(), self->m_view.status_line.c_str());
        // False tells the host that a plain click should call Activate, which on_item_call() turns
        // into Open, instead of just showing the menu.
        if (name == "ItemIsMenu")
            return g_variant_new_boolean(FALSE);
        if (name == "Menu")
            return g_variant_new_object_path(MENU_PATH);
        // GDBus expects an error to be set whenever a getter returns null. This is reached for a
        // property declared in the XML that has no branch above.
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
        return nullptr;
    }

    static GVariant* on_menu_property(
        GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError** error, gpointer)
    {
        std::string_view name = property;
        if (name == "Version")
            return g_variant_new_uint32(3);
        if (name == "TextDirection")
            return g_variant_new_string("ltr");
        if (name == "Status")
            return g_variant_new_string("normal");
        if (name == "IconThemePath")
            return g_variant_new_strv(nullptr, 0);
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
        return nullptr;
    }

    // A range test, valid because the MenuId values run without gaps from STATUS_LINE (1) to QUIT
    // (6).
    static bool is_row(gint32 id) { return id == ROOT || (id >= STATUS_LINE && id <= QUIT); }

    // The properties of one row, as a{sv}, limited to `names` unless empty.
    GVariant* row_properties(gint32 id, const std::vector<std::string>& names) const
    {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
        // Each value arrives with a floating reference. The builder consumes a wanted one; an
        // unwanted one has to be sunk and released here or it would leak. Asking STATUS_LINE for
        // {"label"} keeps the label and frees the "enabled" value.
        auto add = [&](const char* key, GVariant* value) {
            bool wanted = names.empty();
            for (const auto& name : names)
                wanted = wanted || name == key;
            if (wanted)
                g_variant_builder_add(&builder, "{sv}", key, value);
            else
                g_variant_unref(g_variant_ref_sink(value));
        };
        switch (id) {
        case ROOT:
            add("children-display", g_variant_new_string("submenu"));
            break;
        case STATUS_LINE:
            add("label", g_variant_new_string(menu_label(m_view.status_line).c_str()));
            add("enabled", g_variant_new_boolean(FALSE));
            break;
        case FIRST_SEPARATOR:
        case SECOND_SEPARATOR:
            add("type", g_variant_new_string("separator"));
            break;
        case ACTION:
            add("label", g_variant_new_string(menu_label(m_view.action_label).c_str()));
            // The row is greyed out exactly when clicked() would ignore it, since both test
            // m_view.action. OPEN and QUIT leave the property out because dbusmenu treats a
            // missing "enabled" as true.
            add("enabled", g_variant_new_boolean(m_view.action.has_value()));
            break;
        case OPEN:
            add("label", g_variant_new_string(("Открыть " + std::string(PRODUCT_NAME)).c_str()));
            break;
        case QUIT:
            add("label", g_variant_new_string("Выйти"));
            break;
        // An unknown id yields an empty dictionary. GetProperty depends on this, as it calls here
        // before testing the id.
        default:
            break;
        }
        return g_variant_builder_end(&builder);
    }

    // `depth` counts the levels still wanted: 0 gives the item alone, 1 adds its children, and a
    // negative value means no limit. For the root with -1 the rows are built with -2, which does
    // no harm, because rows have no children and the recursion ends there.
    GVariant* layout(gint32 id, gint32 depth, const std::vector<std::string>& names) const
    {
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        if (id == ROOT && depth != 0) {
            for (gint32 row : ROWS)
                g_variant_builder_add(&children, "v", layout(row, depth - 1, names));
        }
        // Passing the builder's address for "av" ends the builder, so it needs no separate call to
        // finish or clear it.
        return g_variant_new("(i@a{sv}av)", id, row_properties(id, names), &children);
    }

    // Copies the texts, so callers may release the array right after the call.
    static std::vector<std::string> strings(GVariant* array)
    {
        std::vector<std::string> out;
        GVariantIter iter;
        g_variant_iter_init(&iter, array);
        const gchar* text = nullptr;
        while (g_variant_iter_next(&iter, "&s", &text))
            out.emplace_back(text);
        return out;
    }

    // A row picked in the menu; the listener runs after the caller has its answer.
    void clicked(gint32 id)
    {
        // The action is taken from the current view, because a click can arrive after show() has
        // changed or disabled the row. With no action the click is dropped, as are clicks on the
        // status line and the separators.
        if (id == ACTION && m_view.action)
            tell(*m_view.action == IconAction::Connect ? StatusIconEvent::Connect : StatusIconEvent::Disconnect);
        else if (id == OPEN)
            tell(StatusIconEvent::Open);
        else if (id == QUIT)
            tell(StatusIconEvent::Quit);
    }

    // Each branch must answer the invocation exactly once, or the host waits until its call times
    // out. Branches that lead to the listener answer first, so slow work or a quit there does not
    // hold up the reply.
    static void on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<SniIcon*>(data);
        std::string_view name = method;
        if (name == "GetLayout") {
            gint32 parent = 0;
            gint32 depth = 0;
            GVariant* names = nullptr;
            g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
            auto wanted = strings(names);
            g_variant_unref(names);
            if (!is_row(parent)) {
                g_dbus_method_invocation_return_error(
                    invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "No menu item %d", parent);
                return;
            }
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(u@(ia{sv}av))", self->m_revision, self->layout(parent, depth, wanted)));
        } else if (name == "GetGroupProperties") {
            GVariant* ids = nullptr;
            GVariant* names = nullptr;
            g_variant_get(parameters, "(@ai@as)", &ids, &names);
            auto wanted = strings(names);
            GVariantBuilder rows;
            g_variant_builder_init(&rows, G_VARIANT_TYPE("a(ia{sv})"));
            GVariantIter iter;
            g_variant_iter_init(&iter, ids);
            gint32 id = 0;
            while (g_variant_iter_next(&iter, "i", &id)) {
                // Ids that are not in the menu are left out of the reply, and the known ones are
                // still answered.
                if (is_row(id))
                    g_variant_builder_add(&rows, "(i@a{sv})", id, self->row_properties(id, wanted));
            }
            g_variant_unref(ids);
            g_variant_unref(names);
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&rows)));
        } else if (name == "GetProperty") {
            gint32 id = 0;
            const gchar* key = nullptr;
            g_variant_get(parameters, "(i&s)", &id, &key);
            GVariant* properties = self->row_properties(id, { key });
            // The lookup returns a reference of its own, so the value outlives the dictionary
            // released next. It is null for an unknown id and for a key the row does not set, and
            // both end in the error below.
            GVariant* value = is_row(id) ? g_variant_lookup_value(properties, key, nullptr) : nullptr;
            g_variant_unref(g_variant_ref_sink(properties));
            if (!value) {
                g_dbus_method_invocation_return_error(
                    invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "No property %s on item %d", key, id);
                return;
            }
            // The value is no longer floating, so the new tuple takes an extra reference and ours
            // still has to be dropped afterwards.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
            g_variant_unref(value);
        } else if (name == "Event") {
            gint32 id = 0;
            const gchar* event = nullptr;
            GVariant* ignored = nullptr;
            guint32 timestamp = 0;
            g_variant_get(parameters, "(i&svu)", &id, &event, &ignored, &timestamp);
            // `event` points into the parameters held by the invocation, and replying gives up our
            // reference to it. The text is therefore compared before the reply and just the result
            // is kept.
            bool click = std::string_view(event) == "clicked";
            g_variant_unref(ignored);
            g_dbus_method_invocation_return_value(invocation, nullptr);
            if (click)
                self->clicked(id);
        } else if (name == "EventGroup") {
            GVariant* events = nullptr;
            g_variant_get(parameters, "(@a(isvu))", &events);
            // Clicks are collected and run after the reply. For the events (3, "clicked"), (9,
            // "clicked") and (1, "hovered") the reply lists 9 as an unknown id, and then
            // clicked(3) runs alone.
            std::vector<gint32> clicks;
            GVariantBuilder errors;
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            GVariantIter iter;
            g_variant_iter_init(&iter, events);
            gint32 id = 0;
            const gchar* event = nullptr;
            GVariant* ignored = nullptr;
            guint32 timestamp = 0;
            while (g_variant_iter_next(&iter, "(i&svu)", &id, &event, &ignored, &timestamp)) {
                if (!is_row(id))
                    g_variant_builder_add(&errors, "i", id);
                else if (std::string_view(event) == "clicked")
                    clicks.push_back(id);
                // g_variant_iter_next() hands out a new reference for the "v" on each round, so it
                // is released each time, whichever branch was taken.
                g_variant_unref(ignored);
            }
            g_variant_unref(events);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
            // The listener may call show() between two clicks, so each click is judged by the view
            // as it stands at that moment.
            for (gint32 click : clicks)
                self->clicked(click);
        } else if (name == "AboutToShow") {
            // No refresh is needed before opening, because show() has already announced menu
            // changes through LayoutUpdated.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        } else if (name == "AboutToShowGroup") {
            g_dbus_method_invocation_return_value(invocation,
                g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                    g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
        } else {
            g_dbus_method_invocation_return_error(
                invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "No method %s", method);
        }
    }

    // An owned reference, released last in the destructor because the cleanup steps before it
    // still use the connection.
    GDBusConnection* m_bus;
    Listener m_listener;
    std::string m_name;
    // The single source for the property and layout replies, replaced as a whole by show().
    StatusIconView m_view;
    GDBusNodeInfo* m_node = nullptr;
    // Zero means not exported; show() uses this to decide whether signals are worth sending.
    guint m_item_object = 0;
    guint m_menu_object = 0;
    guint m_watcher_subscription = 0;
    guint m_host_subscription = 0;
    guint32 m_revision = 1;
    bool m_owns_name = false;
    // Written on the main thread, read from any (visible()).
    std::atomic<bool> m_registered = false;
    // Keeps its value when the watcher leaves; visible() is false then anyway, and the next
    // successful registration asks again.
    std::atomic<bool> m_host = false;
};

} // namespace

std::unique_ptr<StatusIcon> create_status_icon(
    StatusIcon::Listener listener, const std::optional<std::string>& bus_address)
{
    GError* error = nullptr;
    // Either way the result is a reference we own. For a private address the message-bus flag
    // makes GDBus say Hello and obtain a unique name, which a bus demands before other calls. The
    // session connection is shared within the process, so settings made on it affect its other
    // users too.
    GDBusConnection* bus = bus_address
        ? g_dbus_connection_new_for_address_sync(bus_address->c_str(),
              static_cast<GDBusConnectionFlags>(
                  G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
              nullptr, nullptr, &error)
        : g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        // No session bus: no tray either, and the application goes on as if
        // the desktop had none.
        g_error_free(error);
        return nullptr;
    }
    // The icon takes over the bus reference, so it is not released here. It may already be
    // registered when this returns, showing the default view until the first show().
    return std::make_unique<SniIcon>(bus, std::move(listener));
}

} // namespace platform
