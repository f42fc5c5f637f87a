#pragma once

// Every workaround for GTK and WebKitGTK behaviour lives here, each with the
// reason for it and the condition for removing it.

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace platform::gtk::compat {

// The whole body of a scheme request (the body of a fetch POST), or nothing
// when WebKit gave none or it is larger than `limit`.
std::optional<std::string> read_request_body(WebKitURISchemeRequest* request, std::size_t limit);

// Settings applied to every web view we create.
void configure_settings(WebKitSettings* settings);

// Makes the window refuse to become smaller than the given inner size.
void set_minimum_size(GtkWindow* window, GtkWidget* content, int width, int height);

} // namespace platform::gtk::compat
