// The restart after an update, with the real application: started with a
// link, it installs an update and starts the new bundle, which must get the
// options only (the link was handled once already) and must become the
// running instance that later links reach; a dev host keeps its port and
// its token.

#include "integration/controller/fake_installation.h"
#include "support/devhost_client.h"
#include "support/update_package.h"
#include "updates_world.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace tests {
namespace {

using namespace std::chrono_literals;

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits until `ready` holds; false after `limit`.
bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

bool alive(pid_t pid)
{
    return pid > 0 && ::kill(pid, 0) == 0;
}

class UpdateRestart : public UpdatesWorld {
protected:
    void TearDown() override
    {
        const pid_t restarted = restarted_pid();
        if (alive(restarted)) {
            ::kill(restarted, SIGTERM);
            eventually([&] { return !alive(restarted); }, 20s);
        }
    }

    std::filesystem::path bundle() const { return root() / "Applications" / "Tovalk VPN.app"; }
    pid_t restarted_pid() const
    {
        const std::string text = read_file(root() / "restarted.pid");
        return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
    }

    // A bundle whose executable notes how it was started and runs this build,
    // its output going to a file.
    nlohmann::json launcher_bundle() const
    {
        const auto quoted = [](const std::filesystem::path& path) { return "'" + path.string() + "'"; };
        const std::string launcher = "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + quoted(root() / "restarted-with")
            + "\necho $$ > " + quoted(root() / "restarted.pid") + "\nexec " + quoted(TOVALK_APP_BINARY) + " \"$@\" > "
            + quoted(root() / "restarted.out") + " 2>&1\n";
        auto entries = bundle_entries("Tovalk VPN.app", "new");
        for (auto& entry : entries) {
            if (entry.at("name") == "Tovalk VPN.app/Contents/MacOS/tovalk-vpn")
                entry["data"] = launcher;
        }
        return entries;
    }

    nlohmann::json profile() const
    {
        std::filesystem::create_directories(root() / "net-tools");
        for (const char* name : { "ifconfig", "netstat" }) {
            if (!std::filesystem::exists(root() / "net-tools" / name))
                std::filesystem::create_symlink(FIXTURES / "net" / "fake_net.py", root() / "net-tools" / name);
        }
        return {
            { "resource_dir", (root() / "resources").string() },
            // The controller and the update preparation share one working folder.
            { "data_dir", (root() / "local").string() },
            { "local_data_dir", (root() / "local").string() },
            { "tools",
                { { "osascript", (FIXTURES / "osascript").string() }, { "ps", "/bin/ps" },
                    { "ifconfig", (root() / "net-tools" / "ifconfig").string() },
                    { "netstat", (root() / "net-tools" / "netstat").string() } } },
            { "ca_file", server().ca_file().string() },
            { "app_bundle", bundle().string() },
            { "updater", { { "endpoints", { manifest_url("manifest") } }, { "pubkey", s_key->public_setting() } } },
        };
    }

    // Starts the application the way the platform would for a second link:
    // true when it handed the link over and ended with status 0.
    bool hand_over(const std::string& link) const
    {
        const std::string binary = TOVALK_APP_BINARY;
        const std::string profile_path = (root() / "dev-profile.json").string();
        const pid_t child = ::fork();
        if (child == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::execl(binary.c_str(), binary.c_str(), "--dev-host", "--dev-profile", profile_path.c_str(), link.c_str(),
                static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        const bool ended = eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 20s);
        if (!ended) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return false;
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

TEST_F(UpdateRestart, NewProcessGetsTheOptionsOnlyAndBecomesTheInstance)
{
    install_fake_controller(root() / "resources");
    std::filesystem::create_directories(bundle() / "Contents" / "MacOS");
    std::filesystem::create_directories(root() / "scratch");
    const std::string package = make_package(root() / "scratch", launcher_bundle());
    server().put_file(unique("package"), package);
    serve_manifest("manifest", "9.0.0", server().url("/files/" + unique("package")), package);

    const std::string link = "tovalkvpn://import?url=https%3A%2F%2Fsub.example.com%2Fs";
    DevHost old(TOVALK_APP_BINARY, root(), profile(), { link });
    ASSERT_TRUE(old.started());
    ASSERT_EQ(old.call("check_update").json().at("phase"), "available");
    ASSERT_EQ(old.call("download_update").json().at("phase"), "ready");
    // On success the process ends for the restart, so the answer may never come.
    const auto installed = old.call("install_update");
    ASSERT_NE(installed.status, 400) << installed.body;

    ASSERT_TRUE(eventually([&] { return !read_file(root() / "restarted-with").empty(); }, 20s));
    // The old process ends by itself once the new one is started.
    ASSERT_TRUE(eventually(
        [&] {
            siginfo_t info {};
            return ::waitid(P_PID, old.pid(), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == old.pid();
        },
        20s));
    EXPECT_EQ(old.stop(), 0);
    // The options, without the link the first process was started with, and
    // the note that the dev host's socket and token were handed over (the
    // token itself never on the command line).
    EXPECT_EQ(read_file(root() / "restarted-with"),
        "--dev-host\n--dev-profile\n" + (root() / "dev-profile.json").string() + "\n--dev-host-handover\n");

    // The new process serves on the same port with the same token, so an
    // open page reaches it where it reached the old one.
    ASSERT_TRUE(
        eventually([&] { return read_file(root() / "restarted.out").find("token=") != std::string::npos; }, 20s))
        << read_file(root() / "restarted.out");
    EXPECT_EQ(read_file(root() / "restarted.out"), old.url() + "\n");
    const auto status = old.call("update_status");
    EXPECT_EQ(status.status, 200) << status.body;
    EXPECT_EQ(
        old.call_with_token("update_status", "{}", (old.token()[0] == '0' ? "1" : "0") + old.token().substr(1)).status,
        401);
    EXPECT_TRUE(alive(restarted_pid()));
    EXPECT_TRUE(hand_over(link)) << "no running instance took the link";
    EXPECT_TRUE(alive(restarted_pid()));
}

} // namespace
} // namespace tests
