// Putting an update in place under faults: each rename failing in turn, the
// process killed between the steps, and then the next start. Whatever
// happens, the installed bundle's path ends up holding a whole bundle (the
// old one or the new one), and no scratch folder is left that still holds
// the only copy of the old one.

#include "platform/update_install.h"
#include "support/devhost_client.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"
#include "support/update_package.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace updater = platform::updater;
using namespace std::chrono_literals;

std::string read(const fs::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::error_code plain_rename(const fs::path& from, const fs::path& to)
{
    std::error_code error;
    fs::rename(from, to, error);
    return error;
}

updater::InstallOptions with_steps(updater::SwapSteps steps)
{
    updater::InstallOptions options;
    options.steps = std::move(steps);
    return options;
}

class UpdateInstallFaults : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(bundle() / "Contents" / "MacOS");
        std::ofstream(bundle() / "Contents" / "version") << "old";
        fs::create_directories(m_root.path() / "scratch");
        m_package = tests::make_package(m_root.path() / "scratch", tests::bundle_entries("Tovalk VPN.app", "new"));
    }

    fs::path apps() const { return m_root.path() / "Applications"; }
    fs::path bundle() const { return apps() / "Tovalk VPN.app"; }
    std::string version() const { return read(bundle() / "Contents" / "version"); }

    // What sits beside the bundle, by name.
    std::set<std::string> beside() const
    {
        std::set<std::string> names;
        for (const auto& item : fs::directory_iterator(apps()))
            names.insert(item.path().filename().string());
        return names;
    }

    // Steps whose exchange answers `exchange` and whose renames fail at the
    // calls listed (0 is the first rename).
    static updater::SwapSteps failing(std::optional<platform::Exchange> exchange, std::set<int> failing_renames)
    {
        updater::SwapSteps steps;
        if (exchange)
            steps.exchange = [exchange](const fs::path&, const fs::path&) -> base::Result<platform::Exchange> {
                return *exchange;
            };
        else
            steps.exchange = [](const fs::path&, const fs::path&) -> base::Result<platform::Exchange> {
                return base::fail_raw(base::ErrorKind::system, "Input/output error");
            };
        auto calls = std::make_shared<int>(0);
        steps.rename = [calls, failing_renames](const fs::path& from, const fs::path& to) {
            if (failing_renames.contains((*calls)++))
                return std::make_error_code(std::errc::io_error);
            return plain_rename(from, to);
        };
        return steps;
    }

    // Runs the install in a child process whose steps are `steps`; the child
    // may kill itself inside them. Returns once the child ended.
    void install_in_child(const updater::SwapSteps& steps)
    {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const auto done = updater::install(m_package, bundle(), with_steps(steps));
            ::_exit(done ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
    }

    // The next start of the real application, whose bundle is ours; true once it served.
    bool start_application()
    {
        tests::DevHost host(TOVALK_APP_BINARY, m_root.path(), { { "app_bundle", bundle().string() } });
        const bool started = host.started();
        host.stop();
        return started;
    }

    static updater::SwapSteps killed_at(std::string_view step)
    {
        updater::SwapSteps steps;
        if (step == "after the swap") {
            steps.exchange = [](const fs::path& a, const fs::path& b) {
                auto done = platform::exchange_paths(a, b);
                ::raise(SIGKILL);
                return done;
            };
            return steps;
        }
        steps.exchange = [](const fs::path&, const fs::path&) -> base::Result<platform::Exchange> {
            return platform::Exchange::Unsupported;
        };
        auto calls = std::make_shared<int>(0);
        const int kill_after = step == "after the first rename" ? 0 : 1;
        steps.rename = [calls, kill_after](const fs::path& from, const fs::path& to) {
            auto error = plain_rename(from, to);
            if ((*calls)++ == kill_after)
                ::raise(SIGKILL);
            return error;
        };
        return steps;
    }

    tests::TempDir m_root;
    std::string m_package;
};

TEST_F(UpdateInstallFaults, EachFailingStepLeavesAWholeBundleAndNoScratch)
{
    struct Case {
        const char* name;
        updater::SwapSteps steps;
        bool installs;
    };
    const std::vector<Case> cases = {
        { "the swap fails", failing(std::nullopt, {}), false },
        { "no swap here, first rename fails", failing(platform::Exchange::Unsupported, { 0 }), false },
        { "no swap here, second rename fails, old one put back", failing(platform::Exchange::Unsupported, { 1 }),
            false },
        { "no swap here, both renames work", failing(platform::Exchange::Unsupported, {}), true },
        { "the real swap", updater::SwapSteps {}, true },
    };
    for (const auto& c : cases) {
        std::ofstream(bundle() / "Contents" / "version") << "old";
        const auto done = updater::install(m_package, bundle(), with_steps(c.steps));
        EXPECT_EQ(done.has_value(), c.installs) << c.name;
        EXPECT_EQ(version(), c.installs ? "new" : "old") << c.name;
        EXPECT_EQ(beside(), std::set<std::string> { "Tovalk VPN.app" }) << c.name;
        if (c.installs) {
            // Back to an old bundle for the next case.
            fs::remove_all(bundle());
            fs::create_directories(bundle() / "Contents" / "MacOS");
        }
    }
}

TEST_F(UpdateInstallFaults, OldBundleThatCannotComeBackStaysAndReturnsAtTheNextStart)
{
    // The new bundle cannot take the path, and the old one cannot be put back.
    const auto done
        = updater::install(m_package, bundle(), with_steps(failing(platform::Exchange::Unsupported, { 1, 2 })));
    ASSERT_FALSE(done.has_value());
    EXPECT_FALSE(fs::exists(bundle()));
    // The scratch folder that holds the old bundle is still there.
    const auto left = beside();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left.begin()->starts_with(".tovalk-update-")) << *left.begin();
    EXPECT_EQ(read(apps() / *left.begin() / "old.app" / "Contents" / "version"), "old");

    ASSERT_THAT(updater::recover_interrupted_install(bundle()), HasValue());
    EXPECT_EQ(version(), "old");
    EXPECT_EQ(beside(), std::set<std::string> { "Tovalk VPN.app" });
}

TEST_F(UpdateInstallFaults, KilledBetweenTheStepsThenStartedAgain)
{
    struct Case {
        const char* step;
        const char* after_restart;
    };
    const std::vector<Case> cases = {
        { "after the first rename", "old" },
        { "after the second rename", "new" },
        { "after the swap", "new" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        fs::remove_all(bundle());
        fs::create_directories(bundle() / "Contents" / "MacOS");
        std::ofstream(bundle() / "Contents" / "version") << "old";

        install_in_child(killed_at(c.step));
        const auto left = beside();
        EXPECT_TRUE(std::any_of(left.begin(), left.end(), [](const std::string& name) {
            return name.starts_with(".tovalk-update-");
        })) << "the killed install left its scratch folder";

        ASSERT_TRUE(start_application());
        EXPECT_EQ(version(), c.after_restart);
        EXPECT_EQ(beside(), std::set<std::string> { "Tovalk VPN.app" });
    }
}

TEST_F(UpdateInstallFaults, AStartDuringARunningInstallLeavesItAlone)
{
    // The install stops between its two renames until told to go on.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    int reached[2];
    ASSERT_EQ(::pipe(reached), 0);
    updater::SwapSteps steps;
    steps.exchange = [](const fs::path&, const fs::path&) -> base::Result<platform::Exchange> {
        return platform::Exchange::Unsupported;
    };
    auto calls = std::make_shared<int>(0);
    steps.rename = [calls, &go, &reached](const fs::path& from, const fs::path& to) {
        auto error = plain_rename(from, to);
        if ((*calls)++ == 0) {
            char byte = 1;
            (void)!::write(reached[1], &byte, 1);
            (void)!::read(go[0], &byte, 1);
        }
        return error;
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const auto done = updater::install(m_package, bundle(), with_steps(steps));
        ::_exit(done ? 0 : 1);
    }
    char byte = 0;
    ASSERT_EQ(::read(reached[0], &byte, 1), 1);
    ASSERT_THAT(updater::recover_interrupted_install(bundle()), HasValue());
    // The old bundle stays set aside for the install that is still running.
    EXPECT_FALSE(fs::exists(bundle()));
    EXPECT_EQ(beside().size(), 1u);

    ASSERT_EQ(::write(go[1], &byte, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(version(), "new");
    EXPECT_EQ(beside(), std::set<std::string> { "Tovalk VPN.app" });
    for (int fd : { go[0], go[1], reached[0], reached[1] })
        ::close(fd);
}

} // namespace
