// install_update through the real dispatcher: the stand-in controller, prompt,
// ifconfig and netstat take the VPN down, the package replaces a bundle in a
// temporary folder, and the new bundle's executable records how it was started.

#include "connection/start_stop.h"
#include "integration/controller/fake_installation.h"
#include "support/update_package.h"
#include "updates_world.h"

#include <csignal>
#include <sstream>

namespace tests {
namespace {

using namespace std::chrono_literals;

class UpdateInstall : public UpdatesWorld {
protected:
    void SetUp() override
    {
        install_fake_controller(root() / "resources");
        std::filesystem::create_directories(root() / "net-tools");
        for (const char* name : { "ifconfig", "netstat" })
            std::filesystem::create_symlink(FIXTURES / "net" / "fake_net.py", root() / "net-tools" / name);
        std::filesystem::create_directories(bundle() / "Contents" / "MacOS");
        std::ofstream(bundle() / "Contents" / "version") << "old";
        std::filesystem::create_directories(working_dir());
        std::filesystem::create_directories(root() / "scratch");
        // The base set-up runs last, when the tools, the bundle and the working folder that
        // customise points to already exist.
        UpdatesWorld::SetUp();
    }

    void TearDown() override
    {
        // Each line of the log is one JSON record, and those with "serve" carry the pid of a
        // controller process that may still run after the test. Without a log the loop does
        // nothing.
        std::ifstream log(working_dir() / "fake-controller.log");
        for (std::string line; std::getline(log, line);) {
            const auto record = nlohmann::json::parse(line);
            if (record.contains("serve"))
                ::kill(record.at("pid").get<pid_t>(), SIGTERM);
        }
    }

    void customise(platform::Settings& settings) override
    {
        // The controller and the update preparation share one working folder.
        settings.data_dir = root() / "local";
        settings.resource_dir = root() / "resources";
        settings.tools.osascript = FIXTURES / "osascript";
        settings.tools.ps = "/bin/ps";
        settings.tools.ifconfig = root() / "net-tools" / "ifconfig";
        settings.tools.netstat = root() / "net-tools" / "netstat";
        settings.app_bundle = bundle();
        // Read only while settings are being customised, so a test has to set the flag before that
        // happens. The entry limit stays high so that only the byte limit can be exceeded.
        if (m_small_limits)
            settings.updater.unpack_limits = { .bytes = 64, .entries = 100'000 };
    }

    // A built bundle folder, as a release starts from: its executable records
    // how it was started, "version" says `version`.
    std::filesystem::path built_bundle(const std::string& version) const
    {
        const auto built = root() / "build" / "Tovalk VPN.app";
        std::filesystem::create_directories(built / "Contents" / "MacOS");
        const auto executable = built / "Contents" / "MacOS" / "tovalk-vpn";
        // The script writes one argument per line. From Contents/MacOS, three steps up lead to the
        // folder that holds the bundle, so the installed copy writes Applications/restarted-with,
        // the path restarted_with() reads.
        std::ofstream(executable)
            << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/../../../restarted-with\"\n";
        // A file made by ofstream is not executable, and the restart has to run this one.
        std::filesystem::permissions(executable, std::filesystem::perms::owner_all);
        std::ofstream(built / "Contents" / "version") << version;
        // The link target is relative, so it still points to the neighbouring "version" after the
        // bundle is moved. The guard matters when the folder is built twice, as create_symlink
        // fails on an existing name.
        if (!std::filesystem::is_symlink(built / "Contents" / "current"))
            std::filesystem::create_symlink("version", built / "Contents" / "current");
        return built;
    }

    // Releases a built bundle with the release command, then checks and
    // downloads it; the phase is then "ready".
    void release_and_download(const std::string& version)
    {
        // The parameter is the version of the release; the file inside the bundle says "new"
        // whatever that is, which is enough to tell it from "old". A failed ASSERT below leaves
        // this helper only, not the calling test.
        release(built_bundle("new"), version);
        const Answer checked = call("check_update");
        ASSERT_TRUE(checked.ok) << checked;
        ASSERT_EQ(checked.value.at("phase"), "available") << checked;
        const Answer downloaded = call("download_update");
        ASSERT_TRUE(downloaded.ok) << downloaded;
        ASSERT_EQ(downloaded.value.at("phase"), "ready") << downloaded;
    }

    bool m_small_limits = false;

    std::filesystem::path bundle() const { return root() / "Applications" / "Tovalk VPN.app"; }
    std::filesystem::path working_dir() const { return root() / "local" / "runtime"; }
    std::filesystem::path restarted_with() const { return root() / "Applications" / "restarted-with"; }
    std::filesystem::path reconnect_record() const { return *app().app_data_dir() / "update-reconnect.json"; }

    std::string read(const std::filesystem::path& path) const
    {
        // A file that does not exist reads as an empty string, which lets a test poll for one that
        // another process has yet to write.
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Checks, downloads and verifies `package`; the phase is then "ready".
    void download(const std::string& package)
    {
        offer_package(package);
        const Answer downloaded = call("download_update");
        ASSERT_TRUE(downloaded.ok) << downloaded;
        ASSERT_EQ(downloaded.value.at("phase"), "ready") << downloaded;
    }

    std::vector<std::string> commands_sent() const
    {
        std::vector<std::string> words;
        std::ifstream log(working_dir() / "fake-controller.log");
        for (std::string line; std::getline(log, line);) {
            const auto record = nlohmann::json::parse(line);
            // The log mixes kinds of records; those without a command, such as the "serve" ones,
            // are passed over. The words keep the order in which they were logged.
            if (!record.contains("command"))
                continue;
            // "ID WORD\n": the word alone.
            std::istringstream command(record.at("command").get<std::string>());
            std::string id;
            std::string word;
            command >> id >> word;
            words.push_back(word);
        }
        return words;
    }
};

TEST_F(UpdateInstall, NothingToInstallBeforeADownload)
{
    EXPECT_EQ(call("install_update").message(), "Сначала скачайте и проверьте обновление");
    // An update that is offered but not downloaded is refused with the same message as no update
    // at all.
    offer_package("p");
    EXPECT_EQ(call("install_update").message(), "Сначала скачайте и проверьте обновление");
    EXPECT_EQ(read(bundle() / "Contents" / "version"), "old");
}

// What the release command of docs/releasing.md makes is what the
// application installs: package, version-bound signature and manifest.
TEST_F(UpdateInstall, AReleaseMadeByTheReleaseCommandInstallsAndRestarts)
{
    release_and_download("0.3.0");
    const Answer installed = call("install_update");
    ASSERT_TRUE(installed.ok) << installed;
    EXPECT_EQ(installed.value, nullptr);
    EXPECT_EQ(read(bundle() / "Contents" / "version"), "new");

    // The new executable runs in its own process and may write its record after the answer has
    // come. The shell also creates the file before printf fills it, so the loop waits for content
    // and not for existence.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (read(restarted_with()).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(read(restarted_with()), "--dev-host\n");
    // The VPN was off: nothing was sent to the controller, and the new
    // version has nothing to bring back.
    EXPECT_TRUE(commands_sent().empty());
    EXPECT_FALSE(std::filesystem::exists(reconnect_record()));
}

TEST_F(UpdateInstall, ConnectedVpnIsTakenDownFirst)
{
    release_and_download("0.3.0");
    // The stand-in controller reports a session while this file exists.
    std::ofstream(working_dir() / "fake-controller.session") << "up";
    std::ofstream(working_dir() / "macos-routing-mode") << "system\n";
    const Answer installed = call("install_update");
    ASSERT_TRUE(installed.ok) << installed;
    // The whole list is compared, so a second stop or any other command would fail the test.
    EXPECT_EQ(commands_sent(), std::vector<std::string> { "stop" });
    EXPECT_EQ(read(bundle() / "Contents" / "version"), "new");
    // The restarted version finds what to bring back: the session ran before
    // this process started it, so the page keeps its own routing choice.
    const auto record = nlohmann::json::parse(read(reconnect_record()));
    EXPECT_EQ(record.at("version"), "0.3.0");
    EXPECT_FALSE(record.contains("mode")) << record;
}

TEST_F(UpdateInstall, UnconfirmedShutdownKeepsThePackageForAnotherTry)
{
    download(make_package(root() / "scratch", bundle_entries("Tovalk VPN.app", "new")));
    // A state file left behind: the VPN cannot be confirmed down.
    std::ofstream(working_dir() / "windows-vpn.pid") << "1";
    const Answer refused = call("install_update");
    EXPECT_EQ(refused.message(), connection::UPDATE_NOT_CONFIRMED_MESSAGE);
    // The failure is kept in the status as well as answered, and the phase stays "ready", so the
    // next attempt needs no new download.
    const auto view = status();
    EXPECT_EQ(view.at("phase"), "ready");
    EXPECT_EQ(view.at("error"), connection::UPDATE_NOT_CONFIRMED_MESSAGE);
    EXPECT_EQ(read(bundle() / "Contents" / "version"), "old");

    // Only the state file is removed between the two attempts; the second one installs the package
    // downloaded before.
    std::filesystem::remove(working_dir() / "windows-vpn.pid");
    const Answer installed = call("install_update");
    ASSERT_TRUE(installed.ok) << installed;
    EXPECT_EQ(read(bundle() / "Contents" / "version"), "new");
}

TEST_F(UpdateInstall, PackageThatReachesOutsideIsRefusedAndTheBundleStays)
{
    auto entries = bundle_entries("Tovalk VPN.app", "new");
    entries.push_back({ { "name", "../escaped" }, { "type", "file" }, { "data", "x" } });
    // The download still ends in "ready": the stray entry is met only when install_update unpacks
    // the package.
    download(make_package(root() / "scratch", entries));
    const Answer refused = call("install_update");
    EXPECT_EQ(refused.message(), "Не удалось установить обновление. Попробуйте ещё раз.");
    EXPECT_EQ(status().at("phase"), "ready");
    EXPECT_EQ(read(bundle() / "Contents" / "version"), "old");
    // Where "../escaped" would land depends on the folder unpacked into: from Applications itself
    // it is the root, from a folder inside Applications it is Applications. Both places are
    // checked.
    EXPECT_FALSE(std::filesystem::exists(root() / "escaped"));
    EXPECT_FALSE(std::filesystem::exists(root() / "Applications" / "escaped"));
    EXPECT_FALSE(std::filesystem::exists(restarted_with()));
}

TEST_F(UpdateInstall, PackageThatExpandsBeyondTheLimitIsRefusedAndTheBundleStays)
{
    // Set before use_endpoints, since customise has to run with the flag on for the limit to
    // apply.
    m_small_limits = true;
    use_endpoints({ manifest_url("manifest") });
    auto entries = bundle_entries("Tovalk VPN.app", "new");
    // This entry alone holds 65 bytes, one more than the limit of 64, so the outcome does not
    // depend on the size of the others.
    entries.push_back(
        { { "name", "Tovalk VPN.app/Contents/big" }, { "type", "file" }, { "data", std::string(65, 'x') } });
    download(make_package(root() / "scratch", entries));
    EXPECT_EQ(call("install_update").message(), "Не удалось установить обновление. Попробуйте ещё раз.");
    EXPECT_EQ(read(bundle() / "Contents" / "version"), "old");
    // The bundle must be the only thing left in its folder, so leftovers of the failed unpacking
    // would show up here under any name.
    std::vector<std::string> beside;
    for (const auto& item : std::filesystem::directory_iterator(root() / "Applications"))
        beside.push_back(item.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string> { "Tovalk VPN.app" }) << "the scratch folder is removed";
}

TEST_F(UpdateInstall, InstallDuringADownloadIsRefused)
{
    offer_package(std::string(1024 * 1024, 'x'), "/gated/");
    auto downloading = start("download_update");
    // Waiting for the gate makes sure the download is under way. Without it install_update could
    // run first and be refused for having nothing downloaded, which is another message.
    ASSERT_TRUE(server().wait_gate_reached(unique("package"), 10s));
    EXPECT_EQ(call("install_update").message(), "Обновление уже выполняется");
    // The held response is let go and the download awaited, so that it does not outlive the
    // fixture it uses. The package is plain filler, because it is never installed.
    server().open_gate(unique("package"));
    ASSERT_EQ(downloading.wait_for(20s), std::future_status::ready);
}

} // namespace
} // namespace tests
