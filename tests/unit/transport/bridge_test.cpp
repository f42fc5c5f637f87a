// The local bridge: both halves as whole documents, the address substitution through the system
// resolver, every refusal with its message, and that the probing listener never outlives the call.
// Name resolution runs against hosts files of our own, in a child process with a private mount
// namespace, so that no test depends on this machine's /etc/hosts or sends a query anywhere.

#include "base/unique_fd.h"
#include "base/uuid.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"
#include "transport/bridge.h"
#include "transport/xray_outbound.h"
#include "unit/subscription/sample_links.h"
#include "unit/transport/stored_outbound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using nlohmann::json;
using namespace sample_links;
using tests::stored_outbound;

// The outbound is taken by value, so the caller's document stays as it was and can serve several
// cases. Server and port are `json` rather than a string and a number so that a test can store the
// wrong type. Passing `nullptr` stores a JSON null: the key is still there, unlike after `erase`.
json with_server(json outbound, json server, json port)
{
    outbound["server"] = std::move(server);
    outbound["server_port"] = std::move(port);
    return outbound;
}

// The count includes the descriptor that the directory iterator itself holds while it reads the
// folder. That adds the same one to each call, so compare two results with each other and don't
// read one as an exact number.
std::size_t open_descriptors()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// The bind is tried without `SO_REUSEADDR`, so a listener still holding the port makes it fail.
// Port 0 would tell nothing, because the kernel then picks a free port itself.
bool can_bind_loopback(std::uint16_t port)
{
    base::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return socket && ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

TEST(Bridge, BuildsBothHalvesAroundAnIpv4LiteralWithoutResolvingIt)
{
    // A port that is no port at all proves that the literal never went to the resolver.
    const json stored = with_server(stored_outbound(vless_tls_xhttp("&mode=packet-up")), "203.0.113.7", "not a port");
    const auto bridge = transport::prepare_bridge(stored);
    ASSERT_THAT(bridge, HasValue());

    // Port and password differ from call to call, so they are read from the outbound half and then
    // put into the expected value of both halves. A bridge whose halves disagreed would fail the
    // comparison with the Xray configuration below.
    const json port = bridge->outbound.at("server_port");
    const json password = bridge->outbound.at("password");
    ASSERT_TRUE(port.is_number_unsigned());
    EXPECT_GT(port.get<unsigned>(), 0u);
    ASSERT_TRUE(password.is_string());
    const auto uuid = base::parse_uuid(password.get<std::string>());
    ASSERT_TRUE(uuid) << password;
    // Parsing and printing again must give back the same text, so a password in another accepted
    // spelling, such as upper case, would fail here.
    EXPECT_EQ(uuid->to_string(), password) << "the canonical lower-case hyphenated form";
    // The version is the upper four bits of byte 6: a byte of 0x4a shifted right by 4 gives 4.
    EXPECT_EQ(uuid->bytes[6] >> 4, 4) << "a random (version 4) identifier";

    EXPECT_EQ(bridge->outbound,
        json({ { "type", "socks" }, { "tag", "selected-app-vpn" }, { "server", "127.0.0.1" }, { "server_port", port },
            { "version", "5" }, { "username", "tovalk" }, { "password", password } }));
    // The expected server outbound comes from `xray_outbound` on the unchanged stored document.
    // This checks that the bridge passes it through as it is, not what it contains.
    auto server_xray = transport::xray_outbound(stored);
    ASSERT_THAT(server_xray, HasValue());
    // Whole documents are compared, so an added member fails the test just as a missing or changed
    // one does.
    EXPECT_EQ(bridge->xray_config,
        json({
            { "log", { { "loglevel", "none" } } },
            { "inbounds",
                json::array(
                    { { { "tag", "local-in" }, { "listen", "127.0.0.1" }, { "port", port }, { "protocol", "socks" },
                        { "settings",
                            { { "auth", "password" },
                                { "accounts", json::array({ { { "user", "tovalk" }, { "pass", password } } }) },
                                { "udp", true }, { "ip", "127.0.0.1" } } } } }) },
            { "outbounds", json::array({ *server_xray }) },
        }));
}

TEST(Bridge, UsesAnIpv6LiteralUnchanged)
{
    // The port of -1 is refused when the server is a name, as the table of faults shows; beside a
    // literal address it must not stop the bridge.
    const auto bridge
        = transport::prepare_bridge(with_server(stored_outbound(vless_reality("&type=xhttp")), "2001:db8::5", -1));
    ASSERT_THAT(bridge, HasValue());
    EXPECT_EQ(bridge->xray_config.at(json::json_pointer("/outbounds/0/settings/address")), "2001:db8::5");
}

TEST(Bridge, EveryCallGetsItsOwnPasswordAndLeavesNothingBound)
{
    const json stored = with_server(stored_outbound(vless_tls_xhttp()), "198.51.100.1", 443);
    const std::size_t before = open_descriptors();
    const auto first = transport::prepare_bridge(stored);
    const auto second = transport::prepare_bridge(stored);
    ASSERT_THAT(first, HasValue());
    ASSERT_THAT(second, HasValue());
    EXPECT_NE(first->outbound.at("password"), second->outbound.at("password"));
    // Both bridges are still alive here, so the equal count also shows that a finished bridge
    // holds no descriptor itself. The two ports are not compared, since a port released by the
    // first call may be handed out again to the second.
    EXPECT_EQ(open_descriptors(), before);
    for (const auto& bridge : { *first, *second }) {
        const auto port = bridge.outbound.at("server_port").get<std::uint16_t>();
        EXPECT_TRUE(can_bind_loopback(port)) << "port " << port << " is still taken";
    }
}

TEST(Bridge, RefusesWithTheMessageOfEachFault)
{
    // The rows with a faulty port use a name as server, because a literal address does not have
    // its port checked. The rows for hysteria2 and the flow use a literal, so they reach their own
    // refusal without a lookup.
    const std::string incomplete = "Профиль подключения неполный. Обновите подписку.";
    const json reality_xhttp = stored_outbound(vless_reality("&type=xhttp"));
    json without_server = reality_xhttp;
    without_server.erase("server");
    const struct {
        const char* name;
        json outbound;
        std::string message;
    } cases[] = {
        { "no server", without_server, incomplete },
        { "empty server", with_server(reality_xhttp, "", 443), incomplete },
        { "numeric server", with_server(reality_xhttp, 17, 443), incomplete },
        { "name with a negative port", with_server(reality_xhttp, "h.example", -1), "Некорректный порт" },
        { "name with a port in text", with_server(reality_xhttp, "h.example", "443"), "Некорректный порт" },
        { "name with a fractional port", with_server(reality_xhttp, "h.example", 443.5), "Некорректный порт" },
        { "name with a port past 65535", with_server(reality_xhttp, "h.example", 65536), "Некорректный порт" },
        { "name without a port", with_server(reality_xhttp, "h.example", nullptr), "Некорректный порт" },
        { "hysteria2", with_server(stored_outbound(hysteria2()), "192.0.2.1", 443),
            "Для этого подключения требуется другое ядро" },
        { "xhttp with a flow",
            [&] {
                // The lambda runs at once and edits a copy, which leaves `reality_xhttp` without a
                // flow for the other rows.
                json o = with_server(reality_xhttp, "192.0.2.1", 443);
                o["flow"] = "xtls-rprx-vision";
                return o;
            }(),
            "XHTTP не поддерживает указанный flow" },
    };
    const std::size_t before = open_descriptors();
    for (const auto& c : cases)
        EXPECT_THAT(transport::prepare_bridge(c.outbound), HasError(c.message)) << c.name;
    EXPECT_EQ(open_descriptors(), before) << "a refused bridge left a descriptor open";
}

// Runs prepare_bridge in a child process that sees `hosts` as /etc/hosts and looks names up in
// that file only. Gives "address:A" or "error:MESSAGE", or nullopt when this machine cannot give
// the child a mount namespace of its own.
std::optional<std::string> prepare_with_hosts(const std::string& hosts, const json& stored)
{
    tests::TempDir folder;
    const auto hosts_file = folder.path() / "hosts";
    const auto nsswitch_file = folder.path() / "nsswitch.conf";
    // Each temporary stream is flushed and closed at the end of its statement, so both files are
    // complete before the fork.
    std::ofstream(hosts_file) << hosts;
    std::ofstream(nsswitch_file) << "hosts: files\n";

    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
        return std::nullopt;
    base::UniqueFd reader(pipe_ends[0]);
    base::UniqueFd writer(pipe_ends[1]);
    // The ids are read before `unshare`, because inside a new user namespace without a mapping the
    // process would see the overflow ids instead of its own.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    const pid_t child = ::fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0) {
        // `_exit` ends the child at once, without running destructors or exit handlers that belong
        // to the parent's test run. It also means that no call to `answer` returns, so the code
        // after a failed step is not reached.
        auto answer = [&](const std::string& text) {
            [[maybe_unused]] auto written = ::write(writer.get(), text.data(), text.size());
            ::_exit(0);
        };
        // The explicit flush makes the write happen here, so a refusal by the kernel shows in the
        // result. Without it the text could sit in the buffer until the destructor, where the
        // error is lost.
        auto write_text = [](const char* path, const std::string& text) {
            std::ofstream out(path);
            out << text;
            return static_cast<bool>(out.flush());
        };
        // Root can create a mount namespace directly; another user needs a new user namespace
        // along with it to gain the right to mount. The order of the writes matters: the kernel
        // refuses an unprivileged `gid_map` until `setgroups` is set to "deny". A map such as
        // "1000 1000 1" maps the single id 1000 to itself.
        if (uid == 0) {
            if (::unshare(CLONE_NEWNS) != 0)
                answer("unavailable");
        } else if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !write_text("/proc/self/setgroups", "deny")
            || !write_text("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1")
            || !write_text("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
            answer("unavailable");
        }
        // Mount propagation is switched off first, so that the two bind mounts stay inside this
        // namespace and do not reach the rest of the machine.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount(hosts_file.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0
            || ::mount(nsswitch_file.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0)
            answer("unavailable");
        const auto bridge = transport::prepare_bridge(stored);
        if (!bridge)
            answer("error:" + bridge.error().message);
        // The server name is reported after the address, so the cases can show that only the
        // address is replaced while the name in the reality settings stays.
        answer(
            "address:" + bridge->xray_config.at(json::json_pointer("/outbounds/0/settings/address")).get<std::string>()
            + " server_name:"
            + bridge->xray_config.at(json::json_pointer("/outbounds/0/streamSettings/realitySettings/serverName"))
                .get<std::string>());
    }
    // The parent has to close its own writing end: as long as it is open, `read` would not report
    // the end of the data after the child exits.
    writer.reset();

    std::string text;
    // One deadline covers the whole answer. If the first bytes arrive after 5 seconds, the next
    // `poll` waits at most 15000 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready { reader.get(), POLLIN, 0 };
        // The remaining time is tested before `poll` because a negative timeout would make it wait
        // without limit. The child is killed so that `waitpid` below cannot hang.
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            ::kill(child, SIGKILL);
            ADD_FAILURE() << "the child did not answer within 20 seconds";
            break;
        }
        char buffer[512];
        const ssize_t got = ::read(reader.get(), buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (text == "unavailable")
        return std::nullopt;
    // A child that dies without answering leaves an empty text, which matches no wanted answer and
    // so fails the test rather than skipping it.
    return text;
}

TEST(Bridge, ReplacesANameWithItsFirstIpv4Address)
{
    const std::string hosts = "::1 ip6-localhost ip6-loopback\n"
                              "127.0.0.1 localhost\n"
                              "::1 localhost\n"
                              "127.0.0.3 several.bridge.test\n"
                              "127.0.0.2 several.bridge.test\n"
                              "::1 mixed.bridge.test\n"
                              "127.0.0.5 mixed.bridge.test\n";
    const json reality_xhttp = stored_outbound(vless_reality("&type=xhttp"));
    const struct {
        const char* server;
        std::string wanted;
    } cases[] = {
        { "localhost", "address:127.0.0.1 server_name:www.example.com" },
        { "several.bridge.test", "address:127.0.0.3 server_name:www.example.com" },
        { "mixed.bridge.test", "address:127.0.0.5 server_name:www.example.com" },
        { "ip6-localhost", "error:У сервера нет доступного IPv4-адреса" },
        { "nowhere.bridge.test", "error:Не удалось определить адрес VPN-сервера" },
    };
    for (const auto& c : cases) {
        // Each case forks its own child, and the first one that gets no namespace skips the rest
        // of the test.
        const auto got = prepare_with_hosts(hosts, with_server(reality_xhttp, c.server, 443));
        if (!got)
            GTEST_SKIP() << "no private mount namespace on this machine";
        EXPECT_EQ(*got, c.wanted) << c.server;
    }
}

} // namespace
