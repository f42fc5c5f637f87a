#include "platform/single_instance.h"

#include "base/json.h"
#include "base/system_error.h"
#include "platform/glib_util.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

// Links from one process never come near this; a larger message is not ours.
constexpr gsize max_message = 256 * 1024;
constexpr guint io_timeout_seconds = 5;
constexpr const char* acknowledgement = "ok\n";
// The answer to a start without links that the instance takes.
constexpr const char* reopened = "shown\n";

GSocketAddress* socket_address(const std::filesystem::path& path)
{
    return g_unix_socket_address_new(path.c_str());
}

// Reads until the peer closes its side, at most `limit` bytes.
std::optional<std::string> read_to_end(GInputStream* input, gsize limit)
{
    std::string data;
    char buffer[4096];
    for (;;) {
        gssize got = g_input_stream_read(input, buffer, sizeof buffer, nullptr, nullptr);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return data;
        data.append(buffer, static_cast<std::size_t>(got));
        if (data.size() > limit)
            return std::nullopt;
    }
}

// Tries to reach a running instance. Returns the connection, or null when
// nobody listens on the socket.
GSocketConnection* connect_instance(const std::filesystem::path& socket_path)
{
    GObjectPtr<GSocketClient> client(g_socket_client_new());
    g_socket_client_set_timeout(client.get(), io_timeout_seconds);
    GObjectPtr<GSocketAddress> address(socket_address(socket_path));
    return g_socket_client_connect(client.get(), G_SOCKET_CONNECTABLE(address.get()), nullptr, nullptr);
}

// Sends the links over an open connection and waits for the instance to say
// that it took them.
base::Result<void> hand_over(GSocketConnection* connection, const std::vector<std::string>& urls)
{
    std::string message = base::dump_json_lossy(nlohmann::json(urls));
    message += '\n';
    GOutputStream* output = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    GError* error = nullptr;
    if (!g_output_stream_write_all(output, message.data(), message.size(), nullptr, nullptr, &error))
        return base::fail_with("Не удалось передать ссылки запущенному приложению", take_message(error));
    g_socket_shutdown(g_socket_connection_get_socket(connection), FALSE, TRUE, nullptr);
    auto reply = read_to_end(g_io_stream_get_input_stream(G_IO_STREAM(connection)), 64);
    if (urls.empty())
        return reply && *reply == reopened ? base::Result<void>() : base::fail(base::ErrorKind::system, "not taken");
    if (!reply || *reply != acknowledgement)
        return base::fail(base::ErrorKind::system, "Запущенное приложение не приняло ссылки");
    return {};
}

struct Inbox {
    std::mutex mutex;
    SingleInstance::Receiver receiver; // guarded by mutex
    SingleInstance::Reopener reopen; // guarded by mutex

    void deliver(std::vector<std::string> urls)
    {
        std::lock_guard lock(mutex);
        if (receiver)
            receiver(std::move(urls));
    }
    bool reopened()
    {
        std::lock_guard lock(mutex);
        return reopen && reopen();
    }
    void close()
    {
        std::lock_guard lock(mutex);
        receiver = nullptr;
        reopen = nullptr;
    }
};

} // namespace

struct SingleInstance::State {
    bool handed_over = false;
    std::filesystem::path socket_path;
    int lock_fd = -1;
    GObjectPtr<GSocketService> service;
    // Shared with the service's worker threads, which may outlive this object
    // by one connection: the receiver is cleared first, and a late worker
    // finds it empty.
    std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();

    ~State()
    {
        inbox->close();
        if (service) {
            g_socket_service_stop(service.get());
            g_socket_listener_close(G_SOCKET_LISTENER(service.get()));
            std::error_code ignored;
            std::filesystem::remove(socket_path, ignored);
        }
        if (lock_fd >= 0)
            ::close(lock_fd);
    }
};

namespace {

// One incoming connection, on a worker thread of the threaded service.
gboolean on_connection(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer data)
{
    auto& inbox = *static_cast<std::shared_ptr<Inbox>*>(data);
    GSocket* socket = g_socket_connection_get_socket(connection);
    g_socket_set_timeout(socket, io_timeout_seconds);

    // The folder already keeps other users out; checking the peer as well
    // costs nothing and does not depend on the folder's mode.
    GObjectPtr<GCredentials> credentials(g_socket_get_credentials(socket, nullptr));
    if (!credentials || g_credentials_get_unix_user(credentials.get(), nullptr) != ::getuid())
        return TRUE;

    auto message = read_to_end(g_io_stream_get_input_stream(G_IO_STREAM(connection)), max_message);
    if (!message || message->empty())
        return TRUE; // a bystander checking whether we run
    std::vector<std::string> urls;
    auto parsed = base::parse_json(*message);
    if (!parsed || !parsed->is_array())
        return TRUE;
    for (const auto& url : *parsed) {
        if (!url.is_string())
            return TRUE;
        urls.push_back(url.get<std::string>());
    }
    GOutputStream* output = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    if (urls.empty()) {
        // A start without links: taken, or left to run beside us.
        const char* answer = inbox->reopened() ? reopened : acknowledgement;
        g_output_stream_write_all(output, answer, std::strlen(answer), nullptr, nullptr, nullptr);
        return TRUE;
    }
    inbox->deliver(std::move(urls));
    g_output_stream_write_all(output, acknowledgement, 3, nullptr, nullptr, nullptr);
    return TRUE;
}

base::Result<void> prepare_folder(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return base::fail_with("Не удалось создать папку данных", error.message());
    if (::chmod(folder.c_str(), 0700) != 0)
        return base::fail_with("Не удалось закрыть доступ к папке данных", base::last_system_error());
    return {};
}

} // namespace

SingleInstance::SingleInstance(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}
SingleInstance::SingleInstance(SingleInstance&&) noexcept = default;
SingleInstance& SingleInstance::operator=(SingleInstance&&) noexcept = default;
SingleInstance::~SingleInstance() = default;

bool SingleInstance::handed_over() const
{
    return m_state->handed_over;
}

base::Result<SingleInstance> SingleInstance::claim(
    const std::filesystem::path& folder, const std::vector<std::string>& urls)
{
    auto state = std::make_unique<State>();
    state->socket_path = folder / socket_name;

    // Whether an instance answers decides everything else.
    auto join = [&]() -> std::optional<base::Result<SingleInstance>> {
        GObjectPtr<GSocketConnection> connection(connect_instance(state->socket_path));
        if (!connection)
            return std::nullopt;
        if (urls.empty()) {
            // Taken: the instance shows itself. Otherwise (or an instance
            // that does not answer) this process is a bystander.
            state->handed_over = hand_over(connection.get(), urls).has_value();
            return SingleInstance(std::move(state));
        }
        if (auto sent = hand_over(connection.get(), urls); !sent)
            return std::unexpected(std::move(sent).error());
        state->handed_over = true;
        return SingleInstance(std::move(state));
    };
    if (auto joined = join())
        return std::move(*joined);

    TRY(prepare_folder(folder));
    auto lock_path = folder / lock_name;
    state->lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (state->lock_fd < 0)
        return base::fail_with("Не удалось открыть файл блокировки", base::last_system_error());
    if (::flock(state->lock_fd, LOCK_EX | LOCK_NB) != 0) {
        // Another process holds the lock but does not listen yet: it is
        // starting up. Give it a moment before running beside it.
        ::close(std::exchange(state->lock_fd, -1));
        for (int attempt = 0; attempt < 40; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (auto joined = join())
                return std::move(*joined);
        }
        return SingleInstance(std::move(state));
    }

    // We hold the lock, so any socket file left is stale.
    std::error_code ignored;
    std::filesystem::remove(state->socket_path, ignored);
    GObjectPtr<GSocketService> service(g_threaded_socket_service_new(4));
    GObjectPtr<GSocketAddress> address(socket_address(state->socket_path));
    GError* error = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service.get()), address.get(), G_SOCKET_TYPE_STREAM,
            G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error))
        return base::fail_with("Не удалось открыть сокет приложения", take_message(error));
    ::chmod(state->socket_path.c_str(), 0600);
    state->service = std::move(service);
    return SingleInstance(std::move(state));
}

void SingleInstance::listen(Receiver receiver, Reopener reopen)
{
    if (!m_state->service)
        return;
    {
        std::lock_guard lock(m_state->inbox->mutex);
        m_state->inbox->receiver = std::move(receiver);
        m_state->inbox->reopen = std::move(reopen);
    }
    g_signal_connect_data(
        m_state->service.get(), "run", G_CALLBACK(on_connection), new std::shared_ptr<Inbox>(m_state->inbox),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Inbox>*>(data); }, GConnectFlags {});
    g_socket_service_start(m_state->service.get());
}

} // namespace platform
