#include "platform/assets.h"
#include "platform/glib_util.h"
#include "platform/ipc_call.h"
#include "platform/main_loop.h"
#include "platform/module_contract.h"
#include "platform/token.h"

#include <libsoup/soup.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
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

// The calls still waiting for their answer; main thread only.
struct OpenCalls {
    std::size_t count = 0;
    // Set while the dev host winds down: runs when the last one finishes.
    std::function<void()> on_none;
};

// A call whose answer comes later. We hold a reference to the message until
// it finishes (answered, or the client went away), so that a late answer
// never touches a freed message; once it finished, a late answer is dropped.
struct PendingCall {
    SoupServerMessage* message; // main thread only; null once finished
    std::shared_ptr<OpenCalls> open; // main thread only; counted in it until finished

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
        if (auto open = std::exchange(call.open, nullptr); open && --open->count == 0 && open->on_none)
            open->on_none();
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

// Where a dev host started by a restart finds what the one before it handed
// over (see DEVHOST_HANDOVER_OPTION).
constexpr int HANDED_SOCKET_FD = 3;
constexpr int HANDED_TOKEN_FD = 4;

bool is_token(std::string_view text)
{
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A socket listening on 127.0.0.1 over IPv4: the only kind this dev host
// ever listens on, and so the only kind it takes over.
bool is_loopback_listener(int fd)
{
    int listening = 0;
    socklen_t size = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening != 1)
        return false;
    sockaddr_in address {};
    size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 || address.sin_family != AF_INET)
        return false;
    return address.sin_addr.s_addr == htonl(INADDR_LOOPBACK);
}

// The token from its descriptor: at most a little more than one token, up
// to the end of the stream. Empty when the stream holds no token.
std::string read_handed_token(int fd)
{
    std::string text;
    char buffer[128];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0 || text.size() + std::size_t(count) > sizeof buffer)
            break;
        text.append(buffer, std::size_t(count));
    }
    return is_token(text) ? text : std::string();
}

struct HandedOver {
    GObjectPtr<GSocket> socket;
    std::string token;
};

// The socket and the token of the dev host this process replaces, or the
// reason they cannot be used (the caller then listens afresh).
base::Result<HandedOver> take_handover()
{
    if (!is_loopback_listener(HANDED_SOCKET_FD))
        return base::fail(base::ErrorKind::damaged, "дескриптор 3 не слушающий сокет на 127.0.0.1");
    std::string token = read_handed_token(HANDED_TOKEN_FD);
    ::close(HANDED_TOKEN_FD);
    if (token.empty())
        return base::fail(base::ErrorKind::damaged, "ключ сеанса не передан");
    ::fcntl(HANDED_SOCKET_FD, F_SETFD, FD_CLOEXEC);
    GError* error = nullptr;
    GObjectPtr<GSocket> socket(g_socket_new_from_fd(HANDED_SOCKET_FD, &error));
    if (!socket)
        return base::fail_raw(base::ErrorKind::system, take_message(error));
    return HandedOver { std::move(socket), std::move(token) };
}

class DevHost final : public Backend {
public:
    explicit DevHost(const DevHostStart& start)
        : m_port(start.port)
        , m_token(random_token())
    {
        if (!start.handed_over)
            return;
        auto handed = take_handover();
        if (!handed) {
            std::fprintf(stderr,
                "Не удалось принять сервер разработки от прежнего процесса (%s); открываю новый порт\n",
                handed.error().message.c_str());
            return;
        }
        m_handed_socket = std::move(handed->socket);
        m_token = std::move(handed->token);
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
        GObjectPtr<GSocket> socket
            = m_handed_socket ? std::move(m_handed_socket) : listening_socket(m_port.value_or(0), &error);
        if (!socket || !soup_server_listen_socket(server.get(), socket.get(), SoupServerListenOptions(0), &error)) {
            std::fprintf(stderr, "Не удалось открыть порт сервера разработки: %s\n", take_message(error).c_str());
            return 1;
        }
        m_listening_fd.store(g_socket_get_fd(socket.get()));
        guint port = 0;
        GSList* uris = soup_server_get_uris(server.get());
        if (uris)
            port = static_cast<guint>(g_uri_get_port(static_cast<GUri*>(uris->data)));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

        // Other tools read this line to find us: exactly one line, at once.
        std::printf("http://127.0.0.1:%u/?token=%s\n", port, m_token.c_str());
        std::fflush(stdout);

        m_loop.run();

        m_open_calls->on_none = nullptr;
        if (m_wind_down_timer != 0)
            g_source_remove(std::exchange(m_wind_down_timer, 0));
        m_listening_fd.store(-1);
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

    // A copy of the listening socket, and the token in a pipe: never on a
    // command line or in the environment, where other users could read it.
    // Both close on exec; the restart passes them on by name.
    base::Result<Handover> handover() override
    {
        const int listening = m_listening_fd.load();
        if (listening < 0)
            return Handover {};
        base::UniqueFd socket(::fcntl(listening, F_DUPFD_CLOEXEC, 0));
        int ends[2];
        if (!socket || ::pipe2(ends, O_CLOEXEC) != 0)
            return base::fail_with("не передать сервер разработки", std::strerror(errno));
        base::UniqueFd read_end(ends[0]);
        base::UniqueFd write_end(ends[1]);
        // The pipe holds far more than one token, so this never waits.
        if (::write(write_end.get(), m_token.data(), m_token.size()) != ssize_t(m_token.size()))
            return base::fail_with("не передать ключ сеанса", std::strerror(errno));
        write_end.reset();
        Handover handover;
        handover.arguments.push_back(DEVHOST_HANDOVER_OPTION);
        handover.descriptors.push_back(std::move(socket));
        handover.descriptors.push_back(std::move(read_end));
        return handover;
    }

    // The application leaves (for a restart, say). Calls still on their way
    // are answered first, within a limit: a browser resends a call whose
    // connection closed unanswered, and with the socket handed over it would
    // reach the process that takes over.
    void quit() override
    {
        m_loop.post([this] {
            if (m_wind_down_timer != 0)
                return; // already winding down
            if (m_open_calls->count == 0) {
                m_loop.quit();
                return;
            }
            m_open_calls->on_none = [this] { m_loop.quit(); };
            m_wind_down_timer = g_timeout_add(WIND_DOWN_LIMIT_MS, &DevHost::on_wind_down_limit, this);
        });
    }

private:
    static constexpr guint WIND_DOWN_LIMIT_MS = 1000;

    static gboolean on_wind_down_limit(gpointer self)
    {
        auto& host = *static_cast<DevHost*>(self);
        host.m_wind_down_timer = 0;
        host.m_loop.quit();
        return G_SOURCE_REMOVE;
    }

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
        pending->open = m_open_calls;
        ++m_open_calls->count;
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
    std::string m_token; // set before run(), then only read
    GObjectPtr<GSocket> m_handed_socket; // main thread, until run() listens on it
    // The socket run() listens on, for a restart's handover; -1 when none.
    std::atomic<int> m_listening_fd { -1 };
    std::shared_ptr<OpenCalls> m_open_calls = std::make_shared<OpenCalls>();
    guint m_wind_down_timer = 0; // main thread only
    MainLoop m_loop;
    BackendHost* m_host = nullptr;
    // Open event streams; main thread only.
    std::vector<SoupServerMessage*> m_streams;
};

} // namespace

} // namespace platform::devhost

// The one symbol this module exports; everything else in it is hidden.
extern "C" __attribute__((visibility("default"))) platform::Backend* tovalk_create_devhost_backend(
    const platform::DevHostStart& start)
{
    return new platform::devhost::DevHost(start);
}

// The loader calls through this type; a change on either side must not compile.
static_assert(std::is_same_v<decltype(&tovalk_create_devhost_backend), platform::CreateDevHostBackend>);
