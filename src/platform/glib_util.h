#pragma once

// Small RAII helpers around GLib objects, shared by the backends.

#include <glib-object.h>

#include <memory>
#include <string>

namespace platform {

struct GObjectUnref {
    void operator()(gpointer object) const
    {
        if (object)
            g_object_unref(object);
    }
};

template <class T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// The message of a GError, freeing it; "" for null.
inline std::string take_message(GError* error)
{
    if (!error)
        return {};
    std::string message = error->message ? error->message : "";
    g_error_free(error);
    return message;
}

} // namespace platform
