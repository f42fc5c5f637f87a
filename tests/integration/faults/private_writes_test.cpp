// The private files under faults: the stored subscription, a core
// configuration, the routing-mode word and the health journal.
//
// A writer killed at any moment leaves the old or the new content, never a
// mix; on a full disk and in a read-only folder each write fails with its own
// message and the previous file stays as it was. The disk faults need a mount
// namespace of their own (a small tmpfs, a read-only bind), so they run in a
// child process; where namespaces are not allowed they are skipped.

#include "connection/journal.h"
#include "connection/session_start.h"
#include "integration/controller/fake_installation.h"
#include "platform/app.h"
#include "subscription/share_links.h"
#include "subscription/store.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <poll.h>
#include <random>
#include <sched.h>
#include <set>
#include <signal.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string UUID = "b831381d-6324-4d53-ad4f-8cda48b30811";

std::string read_text(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// One of the private files: how to write each of two versions, and which
// version a read finds (nullopt: neither, that is a mix, a torn or a missing
// file).
struct PrivateWrite {
    std::string name;
    std::function<base::Result<void>(const platform::AppHandle&, int version)> write;
    std::function<std::optional<int>(const platform::AppHandle&)> read;
};

// Large enough that a write takes a while, so that kills land inside it.
std::vector<subscription::StoredServer> many_servers()
{
    std::string body;
    for (int i = 0; i < 120; ++i)
        body += "vless://" + UUID + "@de" + std::to_string(i)
            + ".example.net:443?security=reality&sni=www.example.com&pbk=PUBKEY&sid=ab12#Server%20" + std::to_string(i)
            + "\n";
    auto parsed = subscription::parse_servers_with_skips(body);
    if (!parsed || parsed->servers.size() != 120)
        std::abort();
    return parsed->servers;
}

subscription::StoredSubscription stored_version(int version)
{
    static const auto servers = many_servers();
    subscription::StoredSubscription stored;
    stored.subscription_url = "https://example.com/sub/" + std::to_string(version);
    stored.selected_server_id = "server-" + std::to_string(version + 1);
    stored.servers = servers;
    if (version == 1)
        std::reverse(stored.servers.begin(), stored.servers.end());
    return stored;
}

json configuration_version(int version)
{
    json outbounds = json::array();
    for (int i = 0; i < 2000; ++i)
        outbounds.push_back({ { "tag", "out-" + std::to_string(i) }, { "version", version } });
    return { { "log", { { "level", "warn" } } }, { "outbounds", outbounds } };
}

const char* const ROUTING_WORDS[] = { "bypass-xhttp", "selected" };

fs::path working_dir(const platform::AppHandle& app)
{
    return *app.local_data_dir() / "runtime";
}

// A record big enough for the journal to reach its rotation size within a
// few hundred writes.
const std::string JOURNAL_DETAIL(4000, 'x');

// Every line of a journal generation is a whole record. The current journal
// may end in part of a record (the kernel can end a write early when the
// writer is killed inside it); that part is no record yet, and the next
// append cuts it off, so it must never be followed by anything.
bool journal_whole(const fs::path& file, bool may_end_torn)
{
    std::string text = read_text(file);
    if (may_end_torn)
        text.resize(text.rfind('\n') + 1); // npos + 1 is 0: no line ends, nothing is whole yet
    if (!text.empty() && !text.ends_with('\n'))
        return false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const json record = json::parse(line, nullptr, false);
        if (record.is_discarded() || !record.contains("ts") || !record.contains("event") || !record.contains("server"))
            return false;
    }
    return true;
}

std::vector<PrivateWrite> private_writes()
{
    return {
        { "stored subscription",
            [](const platform::AppHandle& app, int version) {
                return subscription::write_stored(app, stored_version(version));
            },
            [](const platform::AppHandle& app) -> std::optional<int> {
                auto stored = subscription::read_stored(app);
                for (int version : { 0, 1 })
                    if (stored && *stored && **stored == stored_version(version))
                        return version;
                return std::nullopt;
            } },
        { "core configuration",
            [](const platform::AppHandle& app, int version) {
                return connection::write_private_json(
                    working_dir(app) / "macos-sing-box-selected.json", configuration_version(version));
            },
            [](const platform::AppHandle& app) -> std::optional<int> {
                const std::string text = read_text(working_dir(app) / "macos-sing-box-selected.json");
                for (int version : { 0, 1 })
                    if (text == configuration_version(version).dump(2) + "\n")
                        return version;
                return std::nullopt;
            } },
        { "routing-mode word",
            [](const platform::AppHandle& app, int version) {
                return connection::write_routing_mode(working_dir(app) / "macos-routing-mode", ROUTING_WORDS[version]);
            },
            [](const platform::AppHandle& app) -> std::optional<int> {
                const std::string text = read_text(working_dir(app) / "macos-routing-mode");
                for (int version : { 0, 1 })
                    if (text == std::string(ROUTING_WORDS[version]) + "\n")
                        return version;
                return std::nullopt;
            } },
        { "health journal",
            [](const platform::AppHandle& app, int version) -> base::Result<void> {
                connection::write_health_event(app, version == 0 ? "probe" : "stopped",
                    connection::ProbeResult { true, version == 1 }, JOURNAL_DETAIL);
                return {};
            },
            // Appended rather than replaced: every record there is whole.
            [](const platform::AppHandle& app) -> std::optional<int> {
                const fs::path dir = working_dir(app);
                if (!journal_whole(dir / connection::JOURNAL_FILE, true)
                    || !journal_whole(dir / connection::PREVIOUS_JOURNAL_FILE, false))
                    return std::nullopt;
                return 0;
            } },
    };
}

class PrivateWrites : public testing::Test {
public:
    void SetUp() override { make_app(m_root.path() / "data"); }

    void make_app(const fs::path& data_dir)
    {
        // A child process makes its own; the one a previous child made goes first.
        const fs::path resources = m_root.path() / ("resources-" + std::to_string(++m_installs));
        fs::remove_all(resources);
        tests::install_fake_controller(resources);
        platform::Settings settings = platform::default_settings();
        settings.resource_dir = resources;
        settings.data_dir = data_dir;
        settings.local_data_dir = data_dir;
        m_app = std::make_unique<platform::App>(platform::Builder(settings).build());
        fs::create_directories(working_dir(app()));
    }

    platform::AppHandle app() const { return m_app->handle(); }
    const fs::path& root() const { return m_root.path(); }

private:
    tests::TempDir m_root;
    int m_installs = 0;
    std::unique_ptr<platform::App> m_app;
};

// Runs `body` in a forked child and returns what it answered; the child ends
// with the answer. Waits at most `limit`, then kills the child and fails.
std::string in_child(const std::function<std::string()>& body, std::chrono::seconds limit = std::chrono::seconds(60))
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        const std::string answer = body();
        for (std::size_t done = 0; done < answer.size();) {
            const ssize_t written = ::write(ends[1], answer.data() + done, answer.size() - done);
            if (written <= 0)
                break;
            done += std::size_t(written);
        }
        ::_exit(0);
    }
    ::close(ends[1]);
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready { ends[0], POLLIN, 0 };
        if (left.count() <= 0 || ::poll(&ready, 1, int(left.count())) <= 0) {
            ::kill(child, SIGKILL);
            ADD_FAILURE() << "the child did not answer in time";
            break;
        }
        char buffer[4096];
        const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        answer.append(buffer, std::size_t(got));
    }
    ::close(ends[0]);
    ::waitpid(child, nullptr, 0);
    return answer;
}

// In the child: a mount namespace of its own, where mounts stay private.
bool own_mount_namespace()
{
    if (::geteuid() != 0)
        return false;
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

TEST_F(PrivateWrites, KilledWriterLeavesTheOldOrTheNewContent)
{
    // Fixed, so that a failure can be replayed; printed with every failure.
    std::mt19937 random(20261215);
    for (const PrivateWrite& write : private_writes()) {
        SCOPED_TRACE(write.name);
        // Kills spread over about four writes, whatever this machine's speed.
        auto slowest = std::chrono::steady_clock::duration::zero();
        for (int version : { 1, 0 }) {
            const auto began = std::chrono::steady_clock::now();
            ASSERT_TRUE(write.write(app(), version).has_value());
            slowest = std::max(slowest, std::chrono::steady_clock::now() - began);
        }
        ASSERT_EQ(write.read(app()), 0);
        const int spread = int(std::chrono::duration_cast<std::chrono::microseconds>(slowest).count()) * 4 + 1000;
        std::set<int> seen;
        for (int kill = 0; kill < 40; ++kill) {
            const auto delay = std::chrono::microseconds(std::uniform_int_distribution<int>(0, spread)(random));
            SCOPED_TRACE("kill " + std::to_string(kill) + " after " + std::to_string(delay.count()) + " us");
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // Writes the two versions in turn until it is killed.
                for (int version = 1;; version ^= 1)
                    if (!write.write(app(), version))
                        ::_exit(1);
            }
            std::this_thread::sleep_for(delay);
            ::kill(child, SIGKILL);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own";
            const std::optional<int> found = write.read(app());
            ASSERT_TRUE(found.has_value()) << "a read after the kill found neither version";
            seen.insert(*found);
        }
        // The kills fell before and after the first rename, not all at one moment.
        if (write.name != "health journal") {
            EXPECT_EQ(seen.size(), 2u);
        } else {
            // Whatever the last kill left, the next record leaves only whole ones.
            ASSERT_TRUE(write.write(app(), 0).has_value());
            EXPECT_TRUE(journal_whole(working_dir(app()) / connection::JOURNAL_FILE, false));
        }
    }
}

struct DiskFault {
    std::string name;
    // Sets up the fault over `data` (a tmpfs mount point) after the first
    // versions are in place; false when it cannot.
    std::function<bool(const fs::path& data)> apply;
    std::function<void(const fs::path& data)> lift;
    std::map<std::string, std::string> messages;
};

const fs::path FILLER = "filler";

bool fill_disk(const fs::path& data)
{
    const int fd = ::open((data / FILLER).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) { }
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

TEST_F(PrivateWrites, FullDiskAndReadOnlyFolderRefuseEachWriteAndKeepThePreviousFile)
{
    const std::string no_space = "No space left on device";
    const std::string read_only = "Read-only file system";
    const std::vector<DiskFault> faults = {
        { "full disk", fill_disk, [](const fs::path& data) { fs::remove(data / FILLER); },
            {
                { "stored subscription", "Не удалось сохранить подписку: " + no_space },
                { "core configuration", "Не удалось записать конфигурацию: " + no_space },
                { "routing-mode word", "Не удалось записать режим VPN" },
                { "health journal", "" },
            } },
        { "read-only folder",
            [](const fs::path& data) {
                return ::mount(data.c_str(), data.c_str(), nullptr, MS_BIND, nullptr) == 0
                    && ::mount(nullptr, data.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
            },
            [](const fs::path& data) { ::umount2(data.c_str(), MNT_DETACH); },
            {
                { "stored subscription", "Не удалось защитить каталог подписки: " + read_only },
                { "core configuration", "Не удалось создать конфигурацию: " + read_only },
                { "routing-mode word", "Не удалось сохранить режим VPN" },
                { "health journal", "" },
            } },
    };
    for (const DiskFault& fault : faults) {
        SCOPED_TRACE(fault.name);
        const fs::path data = root() / ("disk-" + std::to_string(&fault - faults.data()));
        fs::create_directories(data);
        // Each line: name, the message of the failed write, the version found afterwards.
        const std::string answer = in_child([&]() -> std::string {
            if (!own_mount_namespace() || ::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0)
                return "unavailable";
            make_app(data);
            std::string lines;
            for (const PrivateWrite& write : private_writes()) {
                if (!write.write(app(), 0))
                    return "the first write of " + write.name + " failed";
                if (!fault.apply(data))
                    return "the fault could not be set up";
                const auto refused = write.write(app(), 1);
                // The journal is compared byte for byte: nothing of the refused record stays.
                const std::string journal = read_text(working_dir(app()) / connection::JOURNAL_FILE);
                fault.lift(data);
                lines += write.name + "|" + (refused ? std::string() : refused.error().message) + "|";
                const auto found = write.read(app());
                lines += found ? std::to_string(*found) : "none";
                if (write.name == "health journal") {
                    connection::write_health_event(
                        app(), "probe", connection::ProbeResult { true, false }, JOURNAL_DETAIL);
                    lines += journal.size() * 2 == read_text(working_dir(app()) / connection::JOURNAL_FILE).size()
                        ? "|kept"
                        : "|changed";
                }
                lines += "\n";
            }
            return lines;
        });
        if (answer == "unavailable")
            GTEST_SKIP() << "no mount namespace here (needs root)";
        std::vector<std::string> expected;
        for (const PrivateWrite& write : private_writes()) {
            expected.push_back(write.name + "|" + fault.messages.at(write.name) + "|0"
                + (write.name == "health journal" ? "|kept" : ""));
        }
        std::vector<std::string> got;
        std::istringstream lines(answer);
        for (std::string line; std::getline(lines, line);)
            got.push_back(line);
        EXPECT_EQ(got, expected) << answer;
    }
}

} // namespace
