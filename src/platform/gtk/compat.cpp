#include "platform/gtk/compat.h"

namespace platform::gtk::compat {

std::optional<std::string> read_request_body(WebKitURISchemeRequest* request, std::size_t limit)
{
    // WebKitGTK hands scheme handlers the POST body only since 2.40; before
    // that this returns null and calls cannot carry arguments. Our minimum is
    // 2.50, where an empty fetch body also gives null: read that as "".
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream)
        return std::string();
    std::string body;
    char buffer[16 * 1024];
    for (;;) {
        // The stream is backed by memory WebKit already holds, so reading it
        // on the main thread does not block.
        gssize got = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
        if (got < 0) {
            g_object_unref(stream);
            return std::nullopt;
        }
        if (got == 0)
            break;
        body.append(buffer, static_cast<std::size_t>(got));
        if (body.size() > limit) {
            g_object_unref(stream);
            return std::nullopt;
        }
    }
    g_object_unref(stream);
    return body;
}

void configure_settings(WebKitSettings* settings)
{
    // The page is our own; it needs neither plug-ins nor the inspector.
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Under Xvfb, and on machines without working GL, the accelerated
    // compositor falls back slowly or draws nothing; the page is simple
    // enough to draw in software everywhere. Revisit if the page animates.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

void set_minimum_size(GtkWindow* window, GtkWidget* content, int width, int height)
{
    // A size request on the content alone is enough for GTK's own layout,
    // but some window managers only honour geometry hints; set both.
    gtk_widget_set_size_request(content, width, height);
    GdkGeometry hints {};
    hints.min_width = width;
    hints.min_height = height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
}

} // namespace platform::gtk::compat
