#include "platform/gtk/gtk_backend.h"

#include "platform/assets.h"
#include "platform/glib_util.h"
#include "platform/gtk/compat.h"
#include "platform/gtk/desktop_appearance.h"
#include "platform/identity.h"
#include "platform/ipc_call.h"
#include "platform/main_loop.h"
#include "platform/paths.h"
#include "platform/token.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <charconv>
#include <cstdio>

namespace platform::gtk {

namespace {

// The scheme, the origin and the allow pattern in add_bootstrap_script() spell the same address;
// changing one alone stops requests, navigation checks or the injected script from matching.
constexpr const char* scheme = "tovalk";
constexpr const char* origin = "tovalk://localhost/";
constexpr std::string_view ipc_prefix = "/ipc/";

// Answers a scheme request with the given status and body. A null content_type leaves the header
// unset, as the bare 404 and 405 answers do.
void finish(WebKitURISchemeRequest* request, int status, const char* content_type, std::string body)
{
    // The body moves to the heap because WebKit reads the stream after this function returns. The
    // GBytes owns the string and deletes it with its last reference; the stream holds one, so ours
    // can go at once.
    auto* data = new std::string(std::move(body));
    gsize size = data->size();
    GBytes* bytes
        = g_bytes_new_with_free_func(data->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, data);
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
    if (content_type)
        webkit_uri_scheme_response_set_content_type(response.get(), content_type);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

class GtkBackend final : public Backend {
public:
    explicit GtkBackend(WindowConfig config)
        : m_config(std::move(config))
        , m_token(random_token())
    {
    }

    int run(BackendHost& host) override
    {
        if (!gtk_init_check(nullptr, nullptr)) {
            std::fprintf(stderr, "Не удалось открыть окно: нет доступного дисплея\n");
            return 1;
        }
        m_host = &host;
        DesktopAppearance appearance = follow_desktop_appearance();

        // Both stay ours until the loop ends, as the view that uses them does.
        GObjectPtr<WebKitWebContext> context = make_web_context(host.settings());
        GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
        add_bootstrap_script(content.get());

        build_window(context.get(), content.get());
        load_page(host);

        m_loop.run();

        if (m_window)
            gtk_widget_destroy(GTK_WIDGET(m_window));
        m_host = nullptr;
        return 0;
    }

    // Copies both strings into the task, since the caller's views may be gone when it runs. An
    // event sent before the page defines its handler, or after the view is destroyed, is dropped
    // without a report.
    void emit(std::string_view event, const std::string& payload_json) override
    {
        m_loop.post([this, name = std::string(event), payload = payload_json] {
            if (!m_view)
                return;
            // The event's name and data travel as arguments of a fixed
            // function, never as script text: nothing we send can run as code.
            GVariantDict arguments;
            g_variant_dict_init(&arguments, nullptr);
            g_variant_dict_insert(&arguments, "name", "s", name.c_str());
            g_variant_dict_insert(&arguments, "payload", "s", payload.c_str());
            // The length of -1 marks the script as null-terminated. The call takes over the
            // floating variant from g_variant_dict_end, so nothing is released here.
            webkit_web_view_call_async_javascript_function(m_view,
                "if (typeof window.__TOVALK_EVENT__ === 'function') window.__TOVALK_EVENT__(name, "
                "JSON.parse(payload));",
                -1, g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
        });
    }

    bool window_op(std::string_view label, WindowOp op) override
    {
        if (label != m_config.label)
            return false;
        m_loop.post([this, op] {
            if (!m_window)
                return;
            switch (op) {
            case WindowOp::Unminimize:
                gtk_window_deiconify(m_window);
                break;
            case WindowOp::Show:
                // A window that started hidden has never shown its view either.
                gtk_widget_show_all(GTK_WIDGET(m_window));
                break;
            case WindowOp::SetFocus:
                gtk_window_present(m_window);
                break;
            }
        });
        return true;
    }

    void post(std::function<void()> work) override { m_loop.post(std::move(work)); }

    // True says that the copy was queued, not that the clipboard has the text. The clipboard is
    // reached through the window, so a destroyed window skips the copy.
    bool copy_text(std::string text) override
    {
        m_loop.post([this, text = std::move(text)] {
            if (!m_window)
                return;
            GtkClipboard* clipboard = gtk_widget_get_clipboard(GTK_WIDGET(m_window), GDK_SELECTION_CLIPBOARD);
            gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
            // Hand the text to a clipboard manager, where there is one, so
            // that it outlives the window.
            gtk_clipboard_store(clipboard);
        });
        return true;
    }

    void quit() override { m_loop.quit(); }

private:
    // The desktop's light/dark choice, where it made one, over the theme's;
    // the view follows GTK's dark preference live.
    static DesktopAppearance follow_desktop_appearance()
    {
        GtkSettings* gtk_settings = gtk_settings_get_default();
        gboolean theme_prefers_dark = FALSE;
        g_object_get(gtk_settings, "gtk-application-prefer-dark-theme", &theme_prefers_dark, nullptr);
        return DesktopAppearance([gtk_settings, theme_prefers_dark](ColorScheme scheme) {
            g_object_set(gtk_settings, "gtk-application-prefer-dark-theme",
                prefers_dark(scheme, theme_prefers_dark) ? TRUE : FALSE, nullptr);
        });
    }

    // The view's context: our own data folder, our scheme for the page and
    // its calls, and the automation session when a WebDriver asked for one.
    GObjectPtr<WebKitWebContext> make_web_context(const Settings& settings)
    {
        GObjectPtr<WebKitWebsiteDataManager> data = make_data_manager(settings);
        GObjectPtr<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(data.get()));
        webkit_web_context_register_uri_scheme(context.get(), scheme, &GtkBackend::on_scheme_request, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);

        if (m_config.automation)
            allow_automation(context.get());
        return context;
    }

    // The window and its one view, not yet shown.
    void build_window(WebKitWebContext* context, WebKitUserContentManager* content)
    {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        m_window = GTK_WINDOW(window);
        gtk_window_set_title(m_window, m_config.title.c_str());
        gtk_window_set_default_size(m_window, m_config.width, m_config.height);
        gtk_window_set_resizable(m_window, m_config.resizable);
        gtk_window_set_decorated(m_window, m_config.decorated);
        // Closing may only hide the window while the status icon keeps the
        // application at hand; the icon or a second start shows it again.
        g_signal_connect(window, "delete-event",
            G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer self) -> gboolean {
                auto* backend = static_cast<GtkBackend*>(self);
                if (!backend->m_host || !backend->m_host->hide_on_close())
                    return FALSE;
                gtk_widget_hide(widget);
                return TRUE;
            }),
            this);
        g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
            auto* backend = static_cast<GtkBackend*>(self);
            backend->m_window = nullptr;
            backend->m_view = nullptr;
            backend->m_loop.quit();
        }),
            this);

        GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
            content, "is-controlled-by-automation", m_config.automation, nullptr));
        m_view = WEBKIT_WEB_VIEW(view);
        compat::configure_settings(webkit_web_view_get_settings(m_view));
        g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy), this);
        // The page has no business opening windows of its own.
        g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) {
            return static_cast<GtkWidget*>(nullptr);
        }),
            nullptr);
        gtk_container_add(GTK_CONTAINER(window), view);
        compat::set_minimum_size(m_window, view, m_config.min_width, m_config.min_height);
    }

    // Starts loading the page and shows the window unless it starts hidden.
    void load_page(BackendHost& host)
    {
        std::string start = std::string(origin) + m_config.content;
        webkit_web_view_load_uri(m_view, start.c_str());
        if (m_config.visible && !host.start_hidden()) {
            gtk_widget_show_all(GTK_WIDGET(m_window));
            if (m_config.focused)
                gtk_window_present(m_window);
        }
    }

    // Local storage and caches live in our own data folder, so that the
    // page's stored choices follow the data folder the application uses.
    static GObjectPtr<WebKitWebsiteDataManager> make_data_manager(const Settings& settings)
    {
        // Without a local data folder the ephemeral manager below keeps storage in memory, and
        // nothing outlives the run.
        if (auto local = local_data_dir(settings)) {
            auto data = (*local / "webview").string();
            auto cache = (*local / "webview-cache").string();
            return GObjectPtr<WebKitWebsiteDataManager>(webkit_website_data_manager_new(
                "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
        }
        return GObjectPtr<WebKitWebsiteDataManager>(webkit_website_data_manager_new_ephemeral());
    }

    void add_bootstrap_script(WebKitUserContentManager* content)
    {
        // The token is hex and the address is ours: no outside text reaches
        // this script.
        std::string source = "window.__TOVALK__ = Object.freeze({ipcBase: \"" + std::string(origin)
            + "ipc/\", token: \"" + m_token + "\"});";
        const char* allow[] = { "tovalk://localhost/*", nullptr };
        // Injected at document start, so the frozen object exists before the page's own scripts
        // run, and only in the top frame, so embedded frames do not receive the token.
        WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }

    // A WebDriver started us with --automation: its session drives our one
    // view and never gets another.
    void allow_automation(WebKitWebContext* context)
    {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started",
            G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                GtkBackend::on_automation_started(session, static_cast<GtkBackend*>(self));
            }),
            this);
    }

    static void on_automation_started(WebKitAutomationSession* session, GtkBackend* self)
    {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, std::string(PRODUCT_NAME).c_str());
        // Parts that are absent or not numeric stay 0: "1.12.3" gives 1, 12, 3, while "2.5" gives
        // 2, 5, 0 because the third pass finds an empty rest and stops.
        unsigned version[3] = { 0, 0, 0 };
        std::string_view rest = VERSION;
        for (unsigned& part : version) {
            auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), part);
            if (error != std::errc())
                break;
            rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
            if (rest.starts_with('.'))
                rest.remove_prefix(1);
        }
        webkit_application_info_set_version(info, version[0], version[1], version[2]);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        // Looks m_view up when the session asks, not when it starts, so it hands out the current
        // view, or null once the window is destroyed.
        g_signal_connect(session, "create-web-view",
            G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) { return static_cast<GtkBackend*>(self)->m_view; }),
            self);
    }

    static bool is_ours(const char* uri) { return uri && std::string_view(uri).starts_with(origin); }

    static gboolean on_decide_policy(
        WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
    {
        // Has to come before the cast below, because a response decision is not a navigation
        // decision. FALSE leaves it to WebKit's default handling.
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
            return FALSE; // responses of navigations we already allowed
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        // A request for a new window is refused even for our own address. TRUE tells WebKit that
        // the decision has been made here.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_ours(webkit_uri_request_get_uri(request)))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self)
    {
        static_cast<GtkBackend*>(self)->handle(request);
    }

    // Sends /ipc/ paths to handle_call() and treats the rest as page files. m_host is null outside
    // run(), which makes a late request a 404 instead of a null access.
    void handle(WebKitURISchemeRequest* request)
    {
        // Only our own view, and only our one host.
        if (webkit_uri_scheme_request_get_web_view(request) != m_view
            || !is_ours(webkit_uri_scheme_request_get_uri(request)) || !m_host) {
            finish(request, 404, nullptr, {});
            return;
        }
        std::string_view path = webkit_uri_scheme_request_get_path(request);
        std::string_view method = webkit_uri_scheme_request_get_http_method(request);
        if (path.starts_with(ipc_prefix)) {
            if (method != "POST") {
                finish(request, 405, nullptr, {});
                return;
            }
            handle_call(request, path.substr(ipc_prefix.size()));
            return;
        }
        // Other methods never reach the file lookup; they get the same 404 as a missing file.
        auto asset = (method == "GET" || method == "HEAD") ? serve_page_file(path, m_host->settings()) : std::nullopt;
        if (!asset) {
            finish(request, 404, nullptr, {});
            return;
        }
        finish(request, 200, std::string(asset->mime).c_str(), std::move(asset->body));
    }

    // Answers now if handle_ipc_call() returns a reply, or later through the callback if it
    // returns none. The command is a view into the request's path, valid only while the request
    // lives.
    void handle_call(WebKitURISchemeRequest* request, std::string_view command)
    {
        constexpr const char* json_type = "application/json; charset=utf-8";
        SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
        const char* authorization = headers ? soup_message_headers_get_one(headers, "Authorization") : nullptr;
        auto body = compat::read_request_body(request, MAX_CALL_BODY_BYTES);
        if (!body) {
            // Unreadable or oversized: the same answer as any body that is
            // not a JSON object, and no command runs.
            body = std::string();
        }
        // The request stays alive until answered; WebKit ignores an answer to
        // a page that went away meanwhile.
        auto* held = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
        // Answers may come from a worker after this backend is gone; the
        // poster outlives it and drops them then.
        auto later = [post = m_loop.poster(), held](HttpReply reply) {
            post([held, reply = std::move(reply)] {
                finish(held, reply.status, json_type, reply.body);
                g_object_unref(held);
            });
        };
        auto reply = handle_ipc_call(
            *m_host, IpcRequest { command, authorization ? authorization : "", *body }, m_token, std::move(later));
        if (reply) {
            finish(request, reply->status, json_type, std::move(reply->body));
            g_object_unref(held);
        }
    }

    WindowConfig m_config;
    // Made once per backend; the page gets it from the bootstrap script, and every IPC call is
    // handed it next to the Authorization header.
    std::string m_token;
    MainLoop m_loop;
    // Borrowed from the caller of run() and set only while it runs.
    BackendHost* m_host = nullptr;
    // The window and its view; main thread only, null once destroyed.
    GtkWindow* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
};

} // namespace

// Copies the configuration and opens nothing yet; the window appears in run().
std::unique_ptr<platform::Backend> create_backend(const platform::WindowConfig& config)
{
    return std::make_unique<GtkBackend>(config);
}

} // namespace platform::gtk
