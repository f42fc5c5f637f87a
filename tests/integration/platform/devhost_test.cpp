// The dev host's contract, end to end over loopback HTTP against a small
// application with fake commands.

#include "platform/app.h"
#include "platform/identity.h"
#include "platform/ipc_call.h"
#include "support/devhost_client.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using nlohmann::json;

class DevHostContract : public ::testing::Test {
protected:
    // Must stay above the host: the host is built from this path, and members are destroyed in
    // reverse order, so the directory outlives it.
    tests::TempDir dir;
    tests::DevHost host { TOVALK_FIXTURE_APP, dir.path() };

    // A fatal failure here makes GoogleTest skip the test body, so no test talks to a host that
    // did not start.
    void SetUp() override { ASSERT_TRUE(host.started()) << "the dev host printed no address line"; }
};

TEST_F(DevHostContract, PrintsOneAddressLineWithALongToken)
{
    EXPECT_EQ(host.url(), "http://127.0.0.1:" + std::to_string(host.port()) + "/?token=" + host.token());
    EXPECT_GE(host.token().size(), 32u); // 128 bits or more in hex
    EXPECT_EQ(host.token().find_first_not_of("0123456789abcdef"), std::string::npos);
}

// The command goes into the request path as written, so "echo%20" arrives as "echo " with a space.
// Answers are compared as parsed JSON, which ignores key order.
struct CallCase {
    std::string name;
    std::string command;
    std::string body;
    long status;
    json answer;
};

TEST_F(DevHostContract, AnswersCallsByTheirOutcome)
{
    // The status follows the fixture's handler: 200 for resolve, 400 for reject, 404 when the
    // handler returns false. "drop" returns true without answering, so it must give 400 and
    // neither hang nor look unknown.
    const std::vector<CallCase> cases = {
        { "inline result", "echo", R"({"a":[1,2],"b":"текст"})", 200, json::parse(R"({"a":[1,2],"b":"текст"})") },
        { "empty arguments", "echo", "{}", 200, json::object() },
        { "answer from another thread", "echo_later", R"({"x":1})", 200, json::parse(R"({"x":1})") },
        { "command message", "fail", "{}", 400, "Проверочный сбой" },
        { "argument error", "greet", "{}", 400, platform::argument_error("greet", "name", "string") },
        { "mistyped argument", "greet", R"({"name":5})", 400, platform::argument_error("greet", "name", "string") },
        { "unanswered call", "drop", "{}", 400, platform::dropped_call_error() },
        { "unknown command", "no_such_command", "{}", 404, platform::unknown_command_error("no_such_command") },
        { "differs in letter case", "Echo", "{}", 404, platform::unknown_command_error("Echo") },
        { "trailing space", "echo%20", "{}", 404, platform::unknown_command_error("echo ") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = host.call(c.command, c.body);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.json(), c.answer) << answer.body;
    }
}

TEST_F(DevHostContract, KeepsTheKeyOrderOfOrderedResults)
{
    auto answer = host.call("greet", R"({"name":"Мир"})");
    EXPECT_EQ(answer.status, 200);
    // Compares the raw text, because nlohmann::json sorts its keys and parsing would put "alpha"
    // first whatever was sent.
    EXPECT_EQ(answer.body, R"({"zeta":1,"alpha":"Мир"})");
}

TEST_F(DevHostContract, RefusesCallsWithoutTheRightToken)
{
    std::string wrong = host.token();
    // Keeps the length and changes only the last character: a final 0 becomes 1, anything else
    // becomes 0, so the result differs from the real token.
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    // The prefix and the extended token would get past a comparison that stops at the shorter of
    // two strings.
    const std::vector<std::pair<std::string, std::string>> tokens = {
        { "no token", "" },
        { "wrong token", wrong },
        { "token prefix", host.token().substr(0, 16) },
        { "token with extra", host.token() + "0" },
    };
    for (const auto& [name, token] : tokens) {
        SCOPED_TRACE(name);
        // "record" counts its runs, so a call that was refused but still carried out would show in
        // "count" below.
        auto answer = host.call_with_token("record", "{}", token);
        EXPECT_EQ(answer.status, 401);
        EXPECT_TRUE(answer.json().is_string()) << answer.body;
    }
    EXPECT_EQ(host.call("count").json(), 0) << "a refused call ran its command";
}

TEST_F(DevHostContract, MalformedBodiesRunNothing)
{
    // Only a single JSON object is accepted as arguments. The list has valid JSON of other kinds,
    // an unfinished object, an object with text after it and a byte that is not UTF-8.
    for (std::string body : { "", "[]", "null", "\"text\"", "42", "{", "{\"a\":1} x", "\xff" }) {
        SCOPED_TRACE(body);
        auto answer = host.call("record", body);
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.json(), platform::malformed_call_error("record"));
    }
    EXPECT_EQ(host.call("count").json(), 0) << "a malformed call ran its command";
    // Shows that the counter does move, which gives the zero above its meaning.
    EXPECT_EQ(host.call("record").json(), 1);
}

// A bare HTTP/1.1 client for the event stream: libcurl would hide the bytes.
class EventStream {
public:
    EventStream(std::uint16_t port, const std::string& target)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // After a failed connection no request is sent, and read_until then returns an empty text.
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return;
        // The blank line ends the request head; without it the server would go on waiting for
        // headers.
        std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";
        (void)!::write(m_fd, request.data(), request.size());
    }
    ~EventStream() { ::close(m_fd); }

    // Reads until `text` has arrived or five seconds passed; returns all read so far.
    std::string read_until(const std::string& text)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Data from earlier calls is kept, so text that has already arrived is found without
        // reading again, and each result starts with the response head.
        while (m_data.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            // Waits in slices of 100 ms, so that the deadline is checked even when the server
            // stays silent.
            pollfd wait { m_fd, POLLIN, 0 };
            if (::poll(&wait, 1, 100) <= 0)
                continue;
            char buffer[4096];
            // End of stream or an error stops the reading early, so callers must check that the
            // text is really there.
            ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            m_data.append(buffer, static_cast<std::size_t>(got));
        }
        return m_data;
    }

private:
    int m_fd = -1;
    std::string m_data;
};

// Frames data as one HTTP chunk: "abc" becomes "3\r\nabc\r\n", and a full 1 MiB block gets the
// size line "100000". Empty data would give "0\r\n\r\n", which ends the body.
std::string fmt_chunk(const std::string& data)
{
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}

// One memory figure of a process, in KiB ("VmRSS", "VmHWM").
long memory_kib(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // The prefix check includes the colon, so only the exact field matches. stol skips the blanks
    // and stops at the unit: "VmHWM:   5120 kB" gives 5120. A process that is gone or a missing
    // field gives -1.
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

// Sends one call with a body of `size` bytes over a bare socket, announced or
// chunked, and returns the status line of the answer (empty after 20 s).
std::string send_large_call(std::uint16_t port, const std::string& token, std::size_t size, bool chunked)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return {};
    }
    std::string head = "POST /ipc/record HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n";
    // The announced form states the full size up front, so the server can refuse it from the head
    // alone.
    head += chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Content-Length: " + std::to_string(size) + "\r\n\r\n";
    std::string data = head;
    const std::string block(1 << 20, 'x');
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string answer;
    // Writes and reads by turns: the server may answer (and close) before
    // the whole body is sent.
    for (std::size_t sent = 0; std::chrono::steady_clock::now() < deadline;) {
        // The next block is made only when the last one has left, so the client holds about 1 MiB
        // at a time. `sent` counts bytes prepared, not yet written. The closing chunk comes with
        // the last block, so a chunked call needs a size above zero.
        if (data.empty() && sent < size) {
            std::size_t piece = std::min(block.size(), size - sent);
            data = chunked ? fmt_chunk(block.substr(0, piece)) : block.substr(0, piece);
            sent += piece;
            if (chunked && sent == size)
                data += "0\r\n\r\n";
        }
        // Asks for writability only while data is waiting; with nothing left to send, a writable
        // socket would make poll return at once, over and over.
        pollfd wait { fd, static_cast<short>(POLLIN | (data.empty() ? 0 : POLLOUT)), 0 };
        if (::poll(&wait, 1, 100) <= 0)
            continue;
        // Reading goes first, so an early refusal is picked up even while the socket could still
        // take more of the body.
        if (wait.revents & POLLIN) {
            char buffer[4096];
            ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            answer.append(buffer, static_cast<std::size_t>(got));
            if (answer.find("\r\n") != std::string::npos)
                break;
        } else if (wait.revents & POLLOUT) {
            // The server may have closed already. MSG_NOSIGNAL turns the SIGPIPE that would end
            // the test program into an error return.
            ssize_t put = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (put <= 0)
                break;
            // send may take only part of the data; the rest stays for the next round.
            data.erase(0, static_cast<std::size_t>(put));
        } else {
            // poll reported only an error or a hang-up, so there is nothing more to read or write.
            break;
        }
    }
    ::close(fd);
    // Without a line end, find gives npos and substr returns whatever arrived.
    return answer.substr(0, answer.find("\r\n"));
}

// A caller without the token, or with more arguments than a page ever sends,
// is refused without the body being kept: the process does not grow by it.
// AddressSanitizer keeps freed blocks in quarantine, so under it the peak
// memory grows with every body read and thrown away.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool PEAK_MEMORY_SHOWS_KEPT_BODIES = false;
#else
constexpr bool PEAK_MEMORY_SHOWS_KEPT_BODIES = true;
#endif

TEST_F(DevHostContract, RefusesLargeBodiesWithoutKeepingThem)
{
    // 96 MiB is 98304 KiB, three times the growth of 32 * 1024 KiB allowed below, so a body kept
    // whole could not fit within it.
    constexpr std::size_t size = 96u << 20;
    struct Case {
        const char* name;
        bool right_token;
        bool chunked;
        const char* status_line;
    };
    // The 401 cases are too large as well, so they show that the token is judged before the size.
    // Chunked bodies announce no length, so their limit has to be applied while they arrive.
    const std::vector<Case> cases = {
        { "no token", false, false, "HTTP/1.1 401 Unauthorized" },
        { "no token, chunked", false, true, "HTTP/1.1 401 Unauthorized" },
        { "announced too large", true, false, "HTTP/1.1 413 Request Entity Too Large" },
        { "chunked too large", true, true, "HTTP/1.1 413 Request Entity Too Large" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // VmHWM is the peak, not the current use, so a body that was held and then freed still
        // shows.
        const long before = memory_kib(host.pid(), "VmHWM");
        EXPECT_EQ(send_large_call(host.port(), c.right_token ? host.token() : "wrong", size, c.chunked), c.status_line);
        if (PEAK_MEMORY_SHOWS_KEPT_BODIES) {
            EXPECT_LT(memory_kib(host.pid(), "VmHWM") - before, 32 * 1024) << "the body was kept";
        }
    }
    EXPECT_EQ(host.call("count").json(), 0) << "a refused call ran its command";
    // A call just under the limit still arrives.
    std::string padded = R"({"pad":")" + std::string(platform::MAX_CALL_BODY_BYTES - 20, 'p') + R"("})";
    // The wrapping adds 8 characters before the padding and 2 after it, so the body is
    // MAX_CALL_BODY_BYTES - 20 + 10, ten bytes under the limit.
    EXPECT_EQ(host.call("record", padded).status, 200);
}

TEST_F(DevHostContract, DeliversEventsAsServerSentEvents)
{
    EventStream stream(host.port(), "/events?token=" + host.token());
    // Waiting for this greeting makes sure that the stream is open before the first event is sent.
    // A line starting with a colon is a comment in the event-stream format.
    auto head = stream.read_until(": connected\n\n");
    ASSERT_NE(head.find(": connected\n\n"), std::string::npos) << head;
    EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
    EXPECT_NE(head.find("text/event-stream"), std::string::npos) << head;

    ASSERT_EQ(host.call("emit", R"({"first":true})").status, 200);
    ASSERT_EQ(host.call("emit", R"({"second":"да"})").status, 200);
    // Waiting for the second event is enough, since the result holds everything read so far, the
    // first event included.
    auto events = stream.read_until("\"second\"");
    auto first = events.find("event: test-event\ndata: {\"first\":true}\n\n");
    auto second = events.find("event: test-event\ndata: {\"second\":\"да\"}\n\n");
    EXPECT_NE(first, std::string::npos) << events;
    EXPECT_NE(second, std::string::npos) << events;
    EXPECT_LT(first, second) << events;
}

TEST_F(DevHostContract, RefusesTheEventStreamWithoutTheToken)
{
    for (std::string target : { "/events", "/events?token=", "/events?token=abc" }) {
        SCOPED_TRACE(target);
        EventStream stream(host.port(), target);
        EXPECT_EQ(stream.read_until("\r\n").rfind("HTTP/1.1 401", 0), 0u);
    }
}

TEST_F(DevHostContract, AnswersUnknownPathsWith404)
{
    for (std::string path : { "/no-such-file.js", "/assets/", "/ipc", "/index.html/x", "/../etc/passwd" }) {
        SCOPED_TRACE(path);
        EXPECT_EQ(host.get(path).status, 404);
    }
}

// Reads in binary, so that the bytes compare exactly. A file that cannot be opened gives an empty
// text, which shows up as a mismatch in the caller.
std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(DevHostContract, ServesThePageAsBuilt)
{
    const std::filesystem::path dist = TOVALK_UI_DIST;
    if (!std::filesystem::exists(dist / "index.html"))
        GTEST_SKIP() << "the page is not built in " << dist;
    // The document carries the web domain; without that element it is the
    // build output, as every other file is.
    const std::string domain = R"(<meta name="tovalk-web-domain" content=")" + platform::default_settings().web_domain
        + R"(" /><meta name="tovalk-version" content=")" + std::string(platform::VERSION) + R"(" /></head>)";
    // Takes the two inserted elements out again. The searched text ends in "</head>", which the
    // built page has itself, so those 7 characters are left out of the erased length.
    const auto as_built = [&](std::string body) {
        if (auto at = body.find(domain); at != std::string::npos)
            body.erase(at, domain.size() - std::string_view("</head>").size());
        return body;
    };
    // Needed because as_built returns a page without the inserted elements unchanged: a host that
    // inserted nothing would pass the next check.
    EXPECT_NE(host.get("/").body.find(domain), std::string::npos);
    EXPECT_EQ(as_built(host.get("/").body), read_file(dist / "index.html"));
    int scripts = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file())
            continue;
        auto relative = "/" + std::filesystem::relative(entry.path(), dist).generic_string();
        auto answer = host.get(relative);
        EXPECT_EQ(answer.status, 200) << relative;
        if (relative == "/index.html")
            answer.body = as_built(answer.body);
        // Compares inside EXPECT_TRUE, so a failure prints the path and not the contents of both
        // files.
        EXPECT_TRUE(answer.body == read_file(entry.path())) << relative << " differs from the build output";
        scripts += entry.path().extension() == ".js";
    }
    EXPECT_GT(scripts, 0) << "the built page has no script";
}

TEST(DevHostLifecycle, EndsOnSigtermAfterTheExitRunEvent)
{
    tests::TempDir dir;
    tests::DevHost host(TOVALK_FIXTURE_APP, dir.path());
    ASSERT_TRUE(host.started());
    // The host was started without URLs, so "ready" is the only run event so far.
    EXPECT_EQ(host.call("run_events").json(), json::parse(R"([["ready"]])"));
    EXPECT_EQ(host.stop(), 0);
    // Once the loop has ended nobody can ask for run events over HTTP, so the fixture leaves the
    // exit event in a file.
    EXPECT_EQ(read_file(host.data_dir() / "exit-event"), "exit");
}

TEST(DevHostLifecycle, EndsWithAPendingCall)
{
    // A call whose answer comes after the loop ended must neither hang the
    // process nor crash it.
    tests::TempDir dir;
    tests::DevHost host(TOVALK_FIXTURE_APP, dir.path());
    ASSERT_TRUE(host.started());
    std::thread caller([&] { (void)host.call("echo_later"); });
    // The fixture answers "echo_later" after 50 ms, so stopping after about 10 ms is meant to
    // catch the call still pending.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(host.stop(), 0);
    // The thread uses `host` by reference and must end before it goes away; destroying a thread
    // that is still joinable would also terminate the program. The check above is not fatal, so
    // this line is reached even when it fails.
    caller.join();
}

} // namespace
