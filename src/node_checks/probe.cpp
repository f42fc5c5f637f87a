/*
 * Times one server by running a short-lived proxy core on a loopback port and sending HTTP
 * requests through it. probe leads: it reserves a port, builds the core's document around that
 * port and a new password, frees the port, starts the core, polls until it accepts connections,
 * and then asks all endpoints at once. The smallest time wins. A step that fails ends the probe
 * with its message, and the destructors of the locals undo the steps before it.
 */
#include "node_checks/probe.h"

#include "base/socket.h"
#include "base/tasks.h"
#include "base/uuid.h"

#include <fmt/format.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace node_checks {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One connection attempt to 127.0.0.1:port that gives up after `timeout`.
bool accepts_connections(std::uint16_t port, std::chrono::milliseconds timeout)
{
    base::UniqueFd fd = base::tcp_socket_ipv4();
    // Non-blocking, so that connect returns at once and poll below bounds the wait, not the
    // system's much longer connect timeout.
    if (!fd || ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK) != 0)
        return false;
    sockaddr_in address = base::loopback_ipv4(port);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return true;
    // EINPROGRESS means the attempt is still under way; another error, such as a refused
    // connection, is already the answer.
    if (errno != EINPROGRESS)
        return false;
    pollfd watched { fd.get(), POLLOUT, 0 };
    if (::poll(&watched, 1, int(timeout.count())) != 1)
        return false;
    // A socket also turns writable when its connection attempt has failed, so the pending error
    // decides: 0 means connected.
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

base::Result<std::filesystem::path> core_executable(const platform::AppHandle& app, CoreKind kind)
{
    auto path = app.resource_path(fmt::format("resources/{}/{}{}", "macos", core_kind_name(kind), ""));
    std::error_code error;
    // The error_code overload reports trouble by returning false instead of throwing, so an
    // unreadable path ends like a missing one.
    if (!path || !std::filesystem::is_regular_file(*path, error))
        return base::fail(base::ErrorKind::not_found, "Не найдено ядро проверки");
    return *path;
}

} // namespace

base::Result<ReservedPort> reserve_port()
{
    base::UniqueFd bound = base::tcp_socket_ipv4();
    // Port 0 asks the system to choose; getsockname then writes the chosen port back into address.
    sockaddr_in address = base::loopback_ipv4(0);
    socklen_t length = sizeof address;
    if (!bound || ::bind(bound.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(bound.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return base::fail(base::ErrorKind::system, "Нет локального порта");
    return ReservedPort { std::move(bound), ntohs(address.sin_port) };
}

base::Result<platform::http::Client> probe_client(
    std::string_view address, std::string_view password, const platform::Settings& settings)
{
    platform::http::ClientOptions options;
    options.connect_timeout = 4s;
    options.total_timeout = 6s;
    // A redirect comes back as its own 3xx status, which request counts as no answer.
    options.redirects = platform::http::RedirectPolicy::none();
    options.user_agent = std::nullopt;
    options.proxy = platform::http::Proxy {
        fmt::format("http://{}", address),
        std::string(PROBE_USER),
        std::string(password),
    };
    auto client = platform::http::Client::create(std::move(options), settings);
    if (!client)
        return base::fail_because(base::ErrorKind::system, "Не удалось подготовить проверку", client.error());
    return std::move(*client);
}

std::optional<std::uint64_t> request(const platform::http::Client& client, std::string_view url, std::stop_token stop)
{
    const auto started = Clock::now();
    auto head = client.get_head(url, std::move(stop));
    if (!head || head->status != 204)
        return std::nullopt;
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    // The cast cuts fractions: 85.9 ms gives 85, and 0.7 ms gives 0, which is raised to 1.
    return std::max<std::uint64_t>(1, std::uint64_t(elapsed.count()));
}

base::Result<void> wait_until_ready(
    const ProbeCore& core, std::uint16_t port, const ReadinessWait& wait, std::stop_token stop)
{
    const auto started = Clock::now();
    for (;;) {
        // Tested before the port, so a core that has already ended is reported at once and not
        // after the whole limit.
        if (!core.running() || stop.stop_requested())
            return base::fail(base::ErrorKind::system, "Ядро проверки не запустилось");
        if (accepts_connections(port, wait.connect_timeout))
            return {};
        // The limit is tested after an attempt, so at least one is made. With the defaults a last
        // pause and attempt may follow, up to about 2,000 + 40 + 30 ms.
        if (Clock::now() - started > wait.limit || !base::sleep_for(stop, wait.interval))
            return base::fail(base::ErrorKind::system, "Ядро проверки не запустилось");
    }
}

base::Result<std::optional<std::uint64_t>> probe(
    const platform::AppHandle& app, const nlohmann::json& outbound, std::stop_token stop, const ReadinessWait& wait)
{
    ReservedPort reserved = TRY(reserve_port());
    const std::string password = base::random_uuid_v4().to_string();
    ProbeConfig probe_config = TRY(config(outbound, reserved.port, password));
    auto core_path = TRY(core_executable(app, probe_config.kind));

    // The core must bind this port itself, so the socket lets go only now, after the steps that
    // can fail without a core.
    reserved.bound.reset();
    ProbeCore core = TRY(spawn_core(core_path, probe_config.kind, probe_config.document));
    TRY(wait_until_ready(core, reserved.port, wait, stop));
    auto client = TRY(probe_client(fmt::format("127.0.0.1:{}", reserved.port), password, app.settings()));

    const auto& endpoints = app.settings().connectivity_endpoints;
    // Sized before the threads start: each one writes its own element and the vector never grows,
    // so no lock is needed.
    std::vector<std::optional<std::uint64_t>> latencies(endpoints.size());
    {
        // Leaving this block joins the threads, so every latency is written before the loop below
        // reads it. The client and the core were declared earlier and outlive them.
        std::vector<std::jthread> requests;
        for (std::size_t i = 0; i < endpoints.size(); ++i)
            requests.emplace_back([&, i] { latencies[i] = request(client, endpoints[i], stop); });
    }
    // Latencies of none, 120 and 85 give 85; if all are empty, the probe still succeeds, with an
    // empty value.
    std::optional<std::uint64_t> best;
    for (const auto& latency : latencies) {
        if (latency && (!best || *latency < *best))
            best = latency;
    }
    return best;
}

} // namespace node_checks
