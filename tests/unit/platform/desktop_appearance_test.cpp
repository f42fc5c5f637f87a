// The desktop's light/dark setting through a stand-in settings portal on a
// private session bus (a dbus-daemon of its own for each test).

#include "platform/gtk/desktop_appearance.h"
#include "support/private_bus.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::gtk {
namespace {

using tests::connect_bus;
using tests::pump_until;

// The fake uses the real portal's bus name, object path and interface, so a client that addresses
// the portal in the usual way reaches the fake on the private bus.
constexpr const char* FAKE_PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr const char* FAKE_PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* FAKE_SETTINGS_INTERFACE = "org.freedesktop.portal.Settings";
// GDBus checks incoming calls against this description and answers an undeclared method or wrong
// argument types itself, so on_call sees only Read with two strings.
constexpr const char* INTROSPECTION = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
  </interface>
</node>)";

// Lets whatever is under way on the bus arrive: a round trip to the bus
// daemon on `bus`, answered after everything sent to it before.
void settle(GDBusConnection* bus)
{
    bool answered = false;
    g_dbus_connection_call(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer done) {
            // A null reply, from an error or the 5000 ms time-out, still sets the flag, so the
            // wait ends on failure as well as on success.
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (reply)
                g_variant_unref(reply);
            *static_cast<bool*>(done) = true;
        },
        &answered);
    pump_until([&] { return answered; });
    // The reply may leave signal handlers or idle work queued behind it. These passes dispatch
    // them without blocking: with FALSE an iteration returns at once when nothing is ready.
    for (int i = 0; i < 20; ++i)
        g_main_context_iteration(nullptr, FALSE);
}

// A settings portal that answers Read for "org.freedesktop.appearance"
// "color-scheme" (wrapped twice, as the real one does) or, without a value,
// with the portal's "not found" error.
class FakePortal {
public:
    // The object is registered before the name is requested, so whoever sees the name owned can
    // already call Read. Calls are dispatched from the main context, which means the fake answers
    // only while a test pumps the loop.
    FakePortal(const char* address, std::optional<std::uint32_t> scheme)
        : m_bus(connect_bus(address))
        , m_scheme(scheme)
    {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
        static const GDBusInterfaceVTable vtable = { &FakePortal::on_call, nullptr, nullptr, {} };
        m_object = g_dbus_connection_register_object(
            m_bus, FAKE_PORTAL_PATH, node->interfaces[0], &vtable, this, nullptr, nullptr);
        // The registration keeps its own reference to the interface description, so the parsed
        // node can be released here.
        g_dbus_node_info_unref(node);
        // Blocking is fine here: the bus daemon answers this call, not an object served by this
        // thread's loop.
        GVariant* reply = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", FAKE_PORTAL_NAME, 4u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        // ASSERT macros cannot be used in a constructor, so a failed request is recorded and the
        // test goes on.
        EXPECT_NE(reply, nullptr);
        if (reply)
            g_variant_unref(reply);
    }
    ~FakePortal()
    {
        // The registration holds a raw pointer to this object, so it goes first. Closing the
        // connection then makes the daemon release the portal's name.
        g_dbus_connection_unregister_object(m_bus, m_object);
        g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
        g_object_unref(m_bus);
    }

    // Sends from the connection that owns the portal's name. It leaves m_scheme alone, so a Read
    // after a change still gets the value given at construction.
    void change(const char* space, const char* key, std::uint32_t scheme) const { emit(m_bus, space, key, scheme); }

    static void emit(GDBusConnection* bus, const char* space, const char* key, std::uint32_t scheme)
    {
        // A null destination broadcasts the signal. The value is wrapped once here, as <uint32 2>
        // for 2, while the reply to Read is wrapped twice.
        g_dbus_connection_emit_signal(bus, nullptr, FAKE_PORTAL_PATH, FAKE_SETTINGS_INTERFACE, "SettingChanged",
            g_variant_new("(ssv)", space, key, g_variant_new_uint32(scheme)), nullptr);
        // Once flushed, the signal is ahead of whatever is sent next on this connection, which is
        // what a following settle() on it relies on.
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }

    // Counts calls answered with an error too, so a test can wait until a Read has arrived even
    // when no value comes of it.
    int reads = 0;

private:
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
    {
        auto* portal = static_cast<FakePortal*>(self);
        const gchar* space = nullptr;
        const gchar* key = nullptr;
        // "&s" borrows the strings from the parameters: they are not freed, and they are valid
        // only during this call.
        g_variant_get(parameters, "(&s&s)", &space, &key);
        ++portal->reads;
        if (std::string(method) == "Read" && portal->m_scheme && std::string(space) == "org.freedesktop.appearance"
            && std::string(key) == "color-scheme") {
            // The tuple is the method's return value and holds a variant within a variant: scheme
            // 1 goes out as (<<uint32 1>>,).
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(*portal->m_scheme))));
            // Answering hands the invocation over, so it must be answered exactly once; falling
            // through would answer it again with the error.
            return;
        }
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.portal.Error.NotFound", "Requested setting not found");
    }

    GDBusConnection* m_bus;
    std::optional<std::uint32_t> m_scheme;
    guint m_object = 0;
};

class DesktopAppearanceOnABus : public tests::PrivateBusTest {
protected:
    // The listener writes to the fixture. The tests keep their DesktopAppearance as a local of the
    // test body, so it is gone before `heard` is.
    DesktopAppearance::Listener record()
    {
        return [this](ColorScheme scheme) { heard.push_back(scheme); };
    }

    std::vector<ColorScheme> heard;
};

TEST_F(DesktopAppearanceOnABus, ReadsTheDesktopsChoiceAndFollowsItsChanges)
{
    FakePortal portal(m_address.c_str(), 1);
    DesktopAppearance appearance(m_bus, record());
    ASSERT_TRUE(pump_until([&] { return heard.size() == 1; }));
    EXPECT_EQ(heard[0], ColorScheme::PreferDark);

    portal.change("org.freedesktop.appearance", "color-scheme", 2);
    ASSERT_TRUE(pump_until([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard[1], ColorScheme::PreferLight);

    // Other settings of the desktop are not this one.
    portal.change("org.freedesktop.appearance", "accent-color", 1);
    // The right key in another namespace, after the right namespace with another key. Both carry
    // 1, so a loose match would put an extra PreferDark into the list.
    portal.change("org.gnome.desktop.interface", "color-scheme", 1);
    // Signals from one sender keep their order, so once this one is heard the two before it have
    // been delivered as well.
    portal.change("org.freedesktop.appearance", "color-scheme", 0);
    // With >= a wrongly heard signal does not stall the wait; it shows up in the comparison below.
    ASSERT_TRUE(pump_until([&] { return heard.size() >= 3; }));
    settle(m_bus);
    EXPECT_EQ(heard, (std::vector { ColorScheme::PreferDark, ColorScheme::PreferLight, ColorScheme::NoPreference }));
}

// Anyone on the bus can send a signal that looks like the portal's; only the
// owner of the portal's name is heard.
TEST_F(DesktopAppearanceOnABus, ASignalFromAnyoneButThePortalIsNotHeard)
{
    FakePortal portal(m_address.c_str(), 2);
    DesktopAppearance appearance(m_bus, record());
    ASSERT_TRUE(pump_until([&] { return heard.size() == 1; }));

    // A connection of its own has its own unique name on the bus, and that sender is all that sets
    // its signal apart from the portal's.
    GDBusConnection* impostor = connect_bus(m_address);
    ASSERT_NE(impostor, nullptr);
    FakePortal::emit(impostor, "org.freedesktop.appearance", "color-scheme", 1);
    // The round trip on the impostor's connection proves that the daemon has handled its signal
    // before the portal sends the next, so a wrongly accepted 1 would stand before NoPreference.
    settle(impostor);
    portal.change("org.freedesktop.appearance", "color-scheme", 0);
    ASSERT_TRUE(pump_until([&] { return heard.size() >= 2; }));
    settle(m_bus);
    EXPECT_EQ(heard, (std::vector { ColorScheme::PreferLight, ColorScheme::NoPreference }));
    g_dbus_connection_close_sync(impostor, nullptr, nullptr);
    g_object_unref(impostor);
}

// No portal when the window opens, or one without the setting: nothing is
// said, and a portal that starts later is heard once it changes the setting.
TEST_F(DesktopAppearanceOnABus, WithoutAPortalNothingIsSaidUntilOneAppears)
{
    DesktopAppearance appearance(m_bus, record());
    settle(m_bus);
    EXPECT_TRUE(heard.empty());

    FakePortal portal(m_address.c_str(), std::nullopt);
    // Declared before `second`, so it outlives the listener that writes to it.
    std::vector<ColorScheme> heard_second;
    DesktopAppearance second(m_bus, [&](ColorScheme scheme) { heard_second.push_back(scheme); });
    // This portal has no scheme and answers with NotFound. Waiting for the call and then settling
    // makes sure the error has come back before the silence is checked.
    ASSERT_TRUE(pump_until([&] { return portal.reads == 1; }));
    settle(m_bus);
    EXPECT_TRUE(heard_second.empty());

    // One broadcast has to reach both objects: the one created before the portal existed and the
    // one whose Read failed.
    portal.change("org.freedesktop.appearance", "color-scheme", 1);
    ASSERT_TRUE(pump_until([&] { return !heard.empty() && !heard_second.empty(); }));
    EXPECT_EQ(heard, std::vector { ColorScheme::PreferDark });
    EXPECT_EQ(heard_second, std::vector { ColorScheme::PreferDark });
}

// Gone before the portal answered: the late answer touches nothing.
TEST_F(DesktopAppearanceOnABus, AnAnswerAfterTheWindowClosedIsDropped)
{
    FakePortal portal(m_address.c_str(), 1);
    std::optional<DesktopAppearance> appearance;
    appearance.emplace(m_bus, [](ColorScheme) { ADD_FAILURE() << "heard after destruction"; });
    // Nothing pumps the loop between creation and this reset, so the fake cannot have answered
    // yet. The wait below shows that the call still reached it, and settle() brings the answer
    // back to an object that is gone.
    appearance.reset();
    ASSERT_TRUE(pump_until([&] { return portal.reads == 1; }));
    settle(m_bus);
}

TEST(DesktopAppearance, ValuesAndWhatTheWindowMakesOfThem)
{
    struct Case {
        const char* text; // GVariant text form
        std::optional<ColorScheme> scheme;
    };
    // An unknown number and a wrong type differ: uint32 7 is still an answer and gives
    // NoPreference, while a string or an int32 gives no value, wrapped or not.
    const std::vector<Case> cases = {
        { "uint32 0", ColorScheme::NoPreference },
        { "uint32 1", ColorScheme::PreferDark },
        { "uint32 2", ColorScheme::PreferLight },
        // A value added later counts as no preference.
        { "uint32 7", ColorScheme::NoPreference },
        { "<<uint32 1>>", ColorScheme::PreferDark },
        { "1", std::nullopt }, // int32
        { "'prefer-dark'", std::nullopt },
        { "<'dark'>", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // g_variant_parse returns a full reference, not a floating one, so each row needs the one
        // unref below.
        GVariant* value = g_variant_parse(nullptr, c.text, nullptr, nullptr, nullptr);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(parse_color_scheme(value), c.scheme);
        g_variant_unref(value);
    }
    EXPECT_EQ(parse_color_scheme(nullptr), std::nullopt);

    // The theme decides only when the desktop has no preference; running both values shows that an
    // explicit choice overrides it either way.
    for (bool theme : { false, true }) {
        EXPECT_TRUE(prefers_dark(ColorScheme::PreferDark, theme));
        EXPECT_FALSE(prefers_dark(ColorScheme::PreferLight, theme));
        EXPECT_EQ(prefers_dark(ColorScheme::NoPreference, theme), theme);
    }
}

} // namespace
} // namespace platform::gtk
