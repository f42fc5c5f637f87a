#pragma once

// A private session bus for one test (a dbus-daemon of its own), a
// connection to it, and a way to run the main context until something
// arrived, each wait five seconds at most.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace tests {

// Runs the main context until `done` or five seconds.
inline bool pump_until(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE);
    return done();
}

// A new connection to the bus at `address`, or null (the test then fails).
inline GDBusConnection* connect_bus(const std::string& address)
{
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address.c_str(),
        GDBusConnectionFlags(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    EXPECT_NE(bus, nullptr) << (error ? error->message : "");
    if (error)
        g_error_free(error);
    return bus;
}

// A test with its own bus daemon at `m_address` and a connection `m_bus` to it.
class PrivateBusTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_daemon = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(m_daemon);
        m_address = g_test_dbus_get_bus_address(m_daemon);
        ASSERT_FALSE(m_address.empty());
        m_bus = connect_bus(m_address);
        ASSERT_NE(m_bus, nullptr);
    }
    void TearDown() override
    {
        if (m_bus) {
            g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
            g_object_unref(m_bus);
        }
        g_test_dbus_down(m_daemon);
        g_object_unref(m_daemon);
    }

    GTestDBus* m_daemon = nullptr;
    std::string m_address;
    GDBusConnection* m_bus = nullptr;
};

} // namespace tests
