#include "platform/assets.h"
#include "platform/glib_util.h"
#include "platform/ipc_call.h"
#include "platform/main_loop.h"
#include "platform/module_contract.h"
#include "platform/token.h"

#include <libsoup/soup.h>

#include <cstdio>
#include <string>
#include <vector>

namespace platform::devhost {

namespace {

constexpr std::string_view ipc_prefix = "/ipc/";
constexpr const char* json_type = "application/json; charset=utf-8";

void set_reply(SoupServerMessage* message, const HttpReply& reply)
{
    soup_server_message_set_status(message, static_cast<guint>(reply.status), nullptr);
    soup_server_message_set_response(message, json_type, SOUP_MEMORY_COPY, reply.body.data(), reply.body.size());
}

// A call whose answer comes later. We hold a reference to the message until
// it finishes (answered, or the client went away), so that a late answer
// never touches a freed message; once it finished, a late answer is dropped.
struct PendingCall {
    SoupServerMessage* message; // main thread only; null once finished

    explicit PendingCall(SoupServerMessage* m)
        : message(SOUP_SERVER_MESSAGE(g_object_ref(m)))
    {
    }
    ~PendingCall()
    {
        if (message)
            g_object_unref(message);
    }

    static void on_finished(SoupServerMessage*, gpointer data)
    {
        auto& call = **static_cast<std::shared_ptr<PendingCall>*>(data);
        if (call.message)
            g_object_unref(std::exchange(call.message, nullptr));
    }
};

// A loopback socket listening on `port` (0: any free port). A burst of
// callers (a page opening many connections at once, several tests) must
// queue rather than have their connections dropped and retried seconds
// later, so the queue of connections not yet accepted is far longer than
// GLib's default of 10.
GObjectPtr<GSocket> listening_socket(guint16 port, GError** error)
{
    constexpr int PENDING_CONNECTIONS = 1024;
    GObjectPtr<GSocket> socket(g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, error));
    if (!socket)
        return nullptr;
    GObjectPtr<GInetAddress> loopback(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    GObjectPtr<GSocketAddress> address(g_inet_socket_address_new(loopback.get(), port));
    g_socket_set_listen_backlog(socket.get(), PENDING_CONNECTIONS);
    if (!g_socket_bind(socket.get(), address.get(), TRUE, error) || !g_socket_listen(socket.get(), error))
        return nullptr;
    return socket;
}

class DevHost final : public Backend {
public:
    explicit DevHost(std::optional<uint16_t> port)
        : m_port(port)
        , m_token(random_token())
    {
    }

    ~DevHost() override { close_streams(); }

    int run(BackendHost& host) override
    {
        m_host = &host;
        GObjectPtr<SoupServer> server(SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, nullptr)));
        // Every request gets a look at its head before any body is read; the
        // server picks handlers by the longest path, so one early handler sits
        // on both paths that have a normal one.
        soup_server_add_early_handler(server.get(), "/ipc", &DevHost::on_headers, this, nullptr);
        soup_server_add_early_handler(server.get(), nullptr, &DevHost::on_headers, this, nullptr);
        soup_server_add_handler(server.get(), "/ipc", &DevHost::on_request, this, nullptr);
        soup_server_add_handler(server.get(), nullptr, &DevHost::on_request, this, nullptr);
        GError* error = nullptr;
        GObjectPtr<GSocket> socket = listening_socket(m_port.value_or(0), &error);
        if (!socket || !soup_server_listen_socket(server.get(), socket.get(), SoupServerListenOptions(0), &error)) {
            std::fprintf(stderr, "Не удалось открыть порт сервера разработки: %s\n", take_message(error).c_str());
            return 1;
        }
        guint port = 0;
        GSList* uris = soup_server_get_uris(server.get());
        if (uris)
            port = static_cast<guint>(g_uri_get_port(static_cast<GUri*>(uris->data)));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

        // Other tools read this line to find us: exactly one line, at once.
        std::printf("http://127.0.0.1:%u/?token=%s\n", port, m_token.c_str());
        std::fflush(stdout);

        m_loop.run();

        close_streams();
        soup_server_disconnect(server.get());
        m_host = nullptr;
        return 0;
    }

    void emit(std::string_view event, const std::string& payload_json) override
    {
        std::string frame = "event: ";
        frame += event;
        frame += "\ndata: ";
        frame += payload_json;
        frame += "\n\n";
        m_loop.post([this, frame = std::move(frame)] {
            for (SoupServerMessage* stream : m_streams) {
                soup_message_body_append(
                    soup_server_message_get_response_body(stream), SOUP_MEMORY_COPY, frame.data(), frame.size());
                soup_server_message_unpause(stream);
            }
        });
    }

    // The dev host has no window to raise.
    bool window_op(std::string_view, WindowOp) override { return false; }

    void post(std::function<void()> work) override { m_loop.post(std::move(work)); }

    void quit() override { m_loop.quit(); }

private:
    static void on_request(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self)
    {
        static_cast<DevHost*>(self)->handle(message, path);
    }

    // Runs once a request's head is in, before its body. Only a call
    // ("POST /ipc/COMMAND") carries a body; any other method, or a body on
    // any other request, is refused from the head alone: a web page can send
    // any of them ("no-cors"), and none may make this process collect a body.
    static void on_headers(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self)
    {
        const std::string_view method = soup_server_message_get_method(message);
        SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
        if (std::string_view(path ? path : "").starts_with(ipc_prefix)) {
            if (method != "POST") {
                refuse_now(message, SOUP_STATUS_METHOD_NOT_ALLOWED);
                return;
            }
            check_call(message, headers, *static_cast<DevHost*>(self));
            return;
        }
        if (method != "GET" && method != "HEAD") {
            refuse_now(message, SOUP_STATUS_METHOD_NOT_ALLOWED);
            return;
        }
        const SoupEncoding encoding = soup_message_headers_get_encoding(headers);
        const bool has_body = encoding == SOUP_ENCODING_CHUNKED || encoding == SOUP_ENCODING_EOF
            || (encoding == SOUP_ENCODING_CONTENT_LENGTH && soup_message_headers_get_content_length(headers) > 0);
        if (has_body)
            refuse_now(message, SOUP_STATUS_BAD_REQUEST);
    }

    // Answers from the head alone and closes the connection. A status set
    // here would only be sent once the whole announced body had been read
    // (and thrown away); taking the connection over answers at once and
    // never reads the body at all.
    static void refuse_now(SoupServerMessage* message, guint status)
    {
        // The server lets go of the message here; it is not touched again.
        GIOStream* stream = soup_server_message_steal_connection(message);
        if (!stream)
            return;
        std::string head = "HTTP/1.1 " + std::to_string(status) + " " + soup_status_get_phrase(status)
            + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
        g_output_stream_write_all(
            g_io_stream_get_output_stream(stream), head.data(), head.size(), nullptr, nullptr, nullptr);
        g_io_stream_close(stream, nullptr, nullptr);
        g_object_unref(stream);
    }

    // A call: the token is checked first, then the announced size; a refused
    // call's body is dropped as it arrives instead of being collected, so that
    // no caller can make this process hold more than one call's worth of
    // arguments.
    static void check_call(SoupServerMessage* message, SoupMessageHeaders* headers, const DevHost& self)
    {
        const char* authorization = soup_message_headers_get_one(headers, "Authorization");
        if (!authorized(authorization ? authorization : "", self.m_token)) {
            refuse(message, unauthorized_reply());
            return;
        }
        if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH
            && soup_message_headers_get_content_length(headers) > goffset(MAX_CALL_BODY_BYTES)) {
            refuse(message, too_large_reply());
            return;
        }
        // A body without an announced length is counted as it arrives.
        g_signal_connect(message, "got-chunk", G_CALLBACK(&DevHost::on_call_chunk), nullptr);
    }

    static void on_call_chunk(SoupServerMessage* message, GBytes*, gpointer)
    {
        SoupMessageBody* body = soup_server_message_get_request_body(message);
        if (soup_server_message_get_status(message) == 0 && body->length > goffset(MAX_CALL_BODY_BYTES))
            refuse(message, too_large_reply());
    }

    // Answers at once: with a status set, the server skips the normal
    // handler, and the rest of the body is read and thrown away.
    static void refuse(SoupServerMessage* message, const HttpReply& reply)
    {
        SoupMessageBody* body = soup_server_message_get_request_body(message);
        soup_message_body_set_accumulate(body, FALSE);
        soup_message_body_truncate(body);
        soup_message_headers_replace(soup_server_message_get_response_headers(message), "Connection", "close");
        set_reply(message, reply);
    }

    void handle(SoupServerMessage* message, std::string_view path)
    {
        std::string_view method = soup_server_message_get_method(message);
        if (path.starts_with(ipc_prefix)) {
            if (method != "POST") {
                soup_server_message_set_status(message, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
                return;
            }
            handle_call(message, path.substr(ipc_prefix.size()));
            return;
        }
        if (method != "GET" && method != "HEAD") {
            soup_server_message_set_status(message, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
            return;
        }
        if (path == "/events") {
            open_stream(message);
            return;
        }
        auto asset = serve_page_file(path, m_host->settings());
        if (!asset) {
            soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
            return;
        }
        soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
        soup_server_message_set_response(
            message, std::string(asset->mime).c_str(), SOUP_MEMORY_COPY, asset->body.data(), asset->body.size());
    }

    void handle_call(SoupServerMessage* message, std::string_view command)
    {
        const char* authorization
            = soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Authorization");
        GBytes* body = soup_message_body_flatten(soup_server_message_get_request_body(message));
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(body, &size));

        auto pending = std::make_shared<PendingCall>(message);
        // Answers may come from a worker after this backend is gone; the
        // poster outlives it and drops them then.
        auto later = [post = m_loop.poster(), pending](HttpReply reply) {
            post([pending, reply = std::move(reply)] {
                if (!pending->message)
                    return;
                set_reply(pending->message, reply);
                soup_server_message_unpause(pending->message);
            });
        };
        auto reply = handle_ipc_call(*m_host,
            IpcRequest { command, authorization ? authorization : "", std::string_view(data ? data : "", size) },
            m_token, std::move(later));
        g_bytes_unref(body);
        if (reply) {
            set_reply(message, *reply);
            return;
        }
        soup_server_message_pause(message);
        g_signal_connect_data(
            message, "finished", G_CALLBACK(&PendingCall::on_finished), new std::shared_ptr<PendingCall>(pending),
            [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<PendingCall>*>(data); },
            GConnectFlags {});
    }

    void open_stream(SoupServerMessage* message)
    {
        GUri* uri = soup_server_message_get_uri(message);
        const char* query = g_uri_get_query(uri);
        std::string given;
        if (query) {
            GHashTable* form = soup_form_decode(query);
            if (const char* value = static_cast<const char*>(g_hash_table_lookup(form, "token")))
                given = value;
            g_hash_table_unref(form);
        }
        if (!token_matches(given, m_token)) {
            HttpReply refused { 401, "\"Нет доступа: неверный ключ сеанса\"" };
            set_reply(message, refused);
            return;
        }
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
        soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
        soup_message_headers_set_content_type(headers, "text/event-stream", nullptr);
        soup_message_headers_replace(headers, "Cache-Control", "no-store");
        soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
        // A comment line first, so the browser sees the stream open at once.
        static constexpr std::string_view hello = ": connected\n\n";
        soup_message_body_append(
            soup_server_message_get_response_body(message), SOUP_MEMORY_STATIC, hello.data(), hello.size());
        m_streams.push_back(SOUP_SERVER_MESSAGE(g_object_ref(message)));
        g_signal_connect(message, "finished", G_CALLBACK(&DevHost::on_stream_finished), this);
    }

    void close_streams()
    {
        for (SoupServerMessage* stream : m_streams) {
            g_signal_handlers_disconnect_by_data(stream, this);
            g_object_unref(stream);
        }
        m_streams.clear();
    }

    static void on_stream_finished(SoupServerMessage* message, gpointer self)
    {
        auto& streams = static_cast<DevHost*>(self)->m_streams;
        for (auto it = streams.begin(); it != streams.end(); ++it) {
            if (*it == message) {
                streams.erase(it);
                g_object_unref(message);
                return;
            }
        }
    }

    std::optional<uint16_t> m_port;
    std::string m_token;
    MainLoop m_loop;
    BackendHost* m_host = nullptr;
    // Open event streams; main thread only.
    std::vector<SoupServerMessage*> m_streams;
};

} // namespace

} // namespace platform::devhost

// The one symbol this module exports; everything else in it is hidden.
extern "C" __attribute__((visibility("default"))) platform::Backend* tovalk_create_devhost_backend(
    std::optional<std::uint16_t> port)
{
    return new platform::devhost::DevHost(port);
}

// The loader calls through this type; a change on either side must not compile.
static_assert(std::is_same_v<decltype(&tovalk_create_devhost_backend), platform::CreateDevHostBackend>);
