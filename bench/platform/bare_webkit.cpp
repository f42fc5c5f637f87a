// The peer of the window benchmark: the least a WebKitGTK window needs to show
// the same page. It serves the built files straight from the page's build
// folder on a custom scheme, answers the first command request with "null",
// prints "first-command" to standard output and quits.
//
//   bench_bare_webkit DIST_DIR [DATA_DIR]

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string dist;

void finish(WebKitURISchemeRequest* request, int status, const char* type, std::string body)
{
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    if (type)
        webkit_uri_scheme_response_set_content_type(response, type);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

const char* type_of(const std::string& path)
{
    if (path.ends_with(".html"))
        return "text/html";
    if (path.ends_with(".js"))
        return "text/javascript";
    if (path.ends_with(".css"))
        return "text/css";
    if (path.ends_with(".svg"))
        return "image/svg+xml";
    return "application/octet-stream";
}

void on_request(WebKitURISchemeRequest* request, gpointer)
{
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.starts_with("/ipc/")) {
        finish(request, 200, "application/json", "null");
        std::printf("first-command\n");
        std::fflush(stdout);
        g_timeout_add(
            10,
            [](gpointer) -> gboolean {
                gtk_main_quit();
                return G_SOURCE_REMOVE;
            },
            nullptr);
        return;
    }
    if (path == "/")
        path = "/index.html";
    std::ifstream in(dist + path, std::ios::binary);
    if (!in) {
        finish(request, 404, nullptr, {});
        return;
    }
    std::ostringstream text;
    text << in.rdbuf();
    finish(request, 200, type_of(path), text.str());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3)
        return 2;
    dist = argv[1];
    gtk_init(&argc, &argv);
    // With DATA_DIR the page's storage and caches persist there, as the
    // product's own window keeps them; without it nothing is kept.
    WebKitWebContext* context = nullptr;
    if (argc == 3) {
        const std::string data = std::string(argv[2]) + "/webview";
        const std::string cache = std::string(argv[2]) + "/webview-cache";
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        context = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
    } else {
        context = webkit_web_context_new_ephemeral();
    }
    webkit_web_context_register_uri_scheme(context, "bare", on_request, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bare");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(
        webkit_web_context_get_security_manager(context), "bare");
    // The page asks for its commands at ipcBase; point it at this scheme.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script
        = webkit_user_script_new("window.__TOVALK__ = {ipcBase: 'bare://localhost/ipc/', token: 'x'};",
            WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1060, 780);
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
