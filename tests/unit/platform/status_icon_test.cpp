// The status icon on a private session bus (a dbus-daemon of its own for each
// test), with a stand-in StatusNotifierWatcher on a thread of its own: the
// icon's registration waits for the watcher's answer on the main thread.

#include "platform/status_icon.h"
#include "support/private_bus.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

using tests::connect_bus;
using tests::pump_until;

// GDBus checks incoming calls against this description, so on_call can unpack a single string
// without testing the argument types first.
constexpr const char* WATCHER_XML = R"xml(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
</interface></node>)xml";

// A watcher with a host, serving on its own thread and main context.
class FakeWatcher {
public:
    // Returns once the watcher owns its bus name, or after 5 s with a test failure. A test can
    // therefore create an icon right afterwards and expect the tray to be there.
    explicit FakeWatcher(std::string address)
        : m_thread([this, address = std::move(address)] { serve(address); })
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!m_ready && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(m_ready) << "the watcher did not come up within 5 s";
    }
    ~FakeWatcher() { stop(); }

    // May be called early by a test and again by the destructor: after the join the thread is no
    // longer joinable, so the second call returns before touching the loop that serve has already
    // freed.
    void stop()
    {
        if (!m_thread.joinable())
            return;
        g_main_loop_quit(m_loop);
        m_thread.join();
    }

    // Returns a copy taken under the lock, as the watcher's thread may add to the list at the same
    // time.
    std::vector<std::string> registered() const
    {
        std::lock_guard lock(m_mutex);
        return m_registered;
    }

private:
    // The whole life of the watcher's thread: set up a context, put the object on the bus, take
    // the name, serve until stop() quits the loop, then undo it all in turn.
    void serve(const std::string& address)
    {
        GMainContext* context = g_main_context_new();
        // GDBus delivers calls to the context that is the thread's default when the object is
        // registered. Without this push they would land on the main context, which is blocked
        // while the icon waits for its registration to be answered.
        g_main_context_push_thread_default(context);
        m_loop = g_main_loop_new(context, FALSE);
        GDBusConnection* bus = connect_bus(address);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(WATCHER_XML, nullptr);
        static const GDBusInterfaceVTable vtable = { &FakeWatcher::on_call, &FakeWatcher::on_property, nullptr, {} };
        // Registered before the name is requested, so a client that sees the name appear can call
        // the object at once.
        guint object = g_dbus_connection_register_object(
            bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply)
            g_variant_unref(reply);
        // m_loop is set before this atomic store, so a thread that has seen m_ready as true also
        // sees a valid loop. A failed request leaves the flag false and the constructor reports
        // it.
        m_ready = reply != nullptr;
        g_main_loop_run(m_loop);
        g_dbus_connection_unregister_object(bus, object);
        // Closing gives the name up: the icon hears the watcher go.
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        g_main_loop_unref(m_loop);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
        GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<FakeWatcher*>(data);
        const gchar* service = nullptr;
        // "&s" borrows the text from the parameters, so the list below stores its own copy.
        g_variant_get(parameters, "(&s)", &service);
        {
            std::lock_guard lock(self->m_mutex);
            self->m_registered.emplace_back(service);
        }
        // The empty reply ends the icon's wait; without it registration would hang until its call
        // timed out.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // The interface has just one property, so the name needs no check: a tray host is always
    // reported as present.
    static GVariant* on_property(
        GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer)
    {
        return g_variant_new_boolean(TRUE);
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_registered; // guarded by m_mutex
    std::atomic<bool> m_ready = false;
    GMainLoop* m_loop = nullptr;
    // Declared last, so the mutex, list, flag and loop pointer are ready before the thread starts
    // using them.
    std::thread m_thread;
};

// Plays the tray host's side: it calls the icon's objects from the test's own connection and
// collects the events the icon reports.
class StatusIconOnABus : public tests::PrivateBusTest {
protected:
    // The icon runs in this process, so its bus name carries the test's own process id.
    std::string item_name() const { return "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1"; }

    // A method of the icon's objects, called from the test's own connection
    // while the main context serves the icon. Null on an error (`error` says which).
    GVariant* call(
        const char* path, const char* interface, const char* method, GVariant* parameters, std::string* error = nullptr)
    {
        struct Pending {
            GVariant* reply = nullptr;
            std::string error;
            bool done = false;
        } pending;
        // Must be asynchronous: the icon answers from the main context of this same thread, and a
        // blocking call would keep it from ever replying.
        g_dbus_connection_call(
            m_bus, item_name().c_str(), path, interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* p = static_cast<Pending*>(data);
                GError* failure = nullptr;
                // Gives null and fills `failure` when the icon answers with an error, so a refused
                // call still counts as done.
                p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure);
                if (failure) {
                    p->error = failure->message;
                    g_error_free(failure);
                }
                p->done = true;
            },
            &pending);
        EXPECT_TRUE(pump_until([&] { return pending.done; })) << method << " got no answer within 5 s";
        if (error)
            *error = pending.error;
        // The caller owns the reply and must unref it when it isn't null.
        return pending.reply;
    }

    // A blocking call works here because the bus daemon answers, not the icon. A failed call reads
    // as "not owned".
    bool item_name_owned()
    {
        GVariant* reply = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", item_name().c_str()), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        gboolean owned = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        return owned;
    }

    // The label of the menu row `id` as the host reads it.
    std::string label(int id)
    {
        GVariant* reply = call("/MenuBar", "com.canonical.dbusmenu", "GetProperty", g_variant_new("(is)", id, "label"));
        // A plain marker instead of null lets a failed read show up as an ordinary mismatch in the
        // comparison.
        if (!reply)
            return "<none>";
        GVariant* value = nullptr;
        // Unpacking "(v)" gives a new reference to the inner value, so both it and the reply are
        // released once the text has been copied.
        g_variant_get(reply, "(v)", &value);
        std::string text = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
        g_variant_unref(reply);
        return text;
    }

    // Events in the order the icon reported them.
    std::vector<StatusIconEvent> heard;
};

TEST_F(StatusIconOnABus, WithoutATrayNothingIsRegisteredUntilOneComes)
{
    // Created before any watcher exists: the icon must still be made, but stay invisible and take
    // no bus name.
    auto icon = create_status_icon([this](StatusIconEvent event) { heard.push_back(event); }, m_address);
    ASSERT_NE(icon, nullptr);
    EXPECT_FALSE(icon->visible());
    EXPECT_FALSE(item_name_owned());

    FakeWatcher watcher(m_address);
    ASSERT_TRUE(pump_until([&] { return icon->visible(); })) << "the icon did not register with a new tray";
    // Exactly one registration, under the same name that the bus shows as owned.
    EXPECT_EQ(watcher.registered(), std::vector<std::string> { item_name() });
    EXPECT_TRUE(item_name_owned());

    // The tray goes away: the icon is no longer seen, and says so once.
    watcher.stop();
    // Stopping the watcher closes its connection, and the icon learns of the lost name only while
    // the context is pumped.
    ASSERT_TRUE(pump_until([&] { return !icon->visible(); }));
    // Becoming visible earlier reported nothing, so Hidden is the only event.
    EXPECT_EQ(heard, std::vector<StatusIconEvent> { StatusIconEvent::Hidden });
}

TEST_F(StatusIconOnABus, ShowsTheViewAndReportsThePicks)
{
    // The watcher is up first, so the icon must be visible as soon as it is created, with no
    // pumping in between.
    FakeWatcher watcher(m_address);
    auto icon = create_status_icon([this](StatusIconEvent event) { heard.push_back(event); }, m_address);
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(icon->visible());

    // A name with "_" shows as written: dbusmenu would take a single one for
    // an access key.
    icon->show({ IconState::Connected, "Подключено · server_1", "Отключить", IconAction::Disconnect });
    // The underscore in "server_1" is doubled on the wire, which the host draws as a single one.
    EXPECT_EQ(label(1), "Подключено · server__1");
    EXPECT_EQ(label(3), "Отключить");
    std::string error;
    // No row has the id 42, so the reply is null and the error text names the row.
    EXPECT_EQ(
        call("/MenuBar", "com.canonical.dbusmenu", "GetProperty", g_variant_new("(is)", 42, "label"), &error), nullptr);
    EXPECT_NE(error.find("No property label on item 42"), std::string::npos) << error;

    // Sends what a host sends for a click. The call pumps until it is answered, so events the icon
    // reports while handling it are in `heard` on return.
    auto click = [&](int id) {
        GVariant* reply = call("/MenuBar", "com.canonical.dbusmenu", "Event",
            g_variant_new("(isvu)", id, "clicked", g_variant_new_string(""), 0u));
        if (reply)
            g_variant_unref(reply);
    };
    click(3);
    click(4);
    click(1); // the status line does nothing
    // A batch as GNOME's tray sends it: the unknown row comes back as an error.
    GVariant* batch = call("/MenuBar", "com.canonical.dbusmenu", "EventGroup",
        g_variant_new_parsed("([(6, 'clicked', <''>, uint32 0), (50, 'clicked', <''>, uint32 0)],)"));
    ASSERT_NE(batch, nullptr);
    // Row 6 is handled although row 50 in the same batch is unknown; only 50 comes back in the
    // list of errors.
    gchar* printed = g_variant_print(batch, FALSE);
    EXPECT_STREQ(printed, "([50],)");
    g_free(printed);
    g_variant_unref(batch);
    // Activating the icon itself must report the same event as the Open row.
    GVariant* activated
        = call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0));
    if (activated)
        g_variant_unref(activated);
    // Row 3 gives Disconnect, row 4 Open, row 6 Quit and the activation a second Open; the clicks
    // on rows 1 and 50 add nothing.
    EXPECT_EQ(heard,
        (std::vector<StatusIconEvent> {
            StatusIconEvent::Disconnect, StatusIconEvent::Open, StatusIconEvent::Quit, StatusIconEvent::Open }));

    // A disabled action row reports nothing.
    heard.clear();
    // No action means row 3 is disabled. The host can still send a click for it, so the icon
    // itself has to drop the event.
    icon->show({ IconState::Connecting, "Подключение…", "Подождите…", std::nullopt });
    click(3);
    EXPECT_TRUE(heard.empty());
}

} // namespace
} // namespace platform
