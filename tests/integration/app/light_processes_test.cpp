// The processes that never show a window must never map the window toolkit:
// a probe supervisor (started by the dozen during a node check, each with a
// readiness limit), the dev host, and the test programs themselves. The
// libraries are read from /proc/PID/maps while each process is at work.

#include "base/process.h"
#include "support/devhost_client.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The file names of every library mapped into `pid`.
std::set<std::string> mapped_libraries(const std::string& pid)
{
    std::set<std::string> names;
    std::ifstream maps("/proc/" + pid + "/maps");
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.rfind('/');
        if (slash != std::string::npos && line.find(".so", slash) != std::string::npos)
            names.insert(line.substr(slash + 1));
    }
    return names;
}

// The libraries among `names` that belong to the window: the toolkit, its
// drawing kit and the web engine with its script engine and network stack.
std::vector<std::string> window_libraries(const std::set<std::string>& names, bool soup_counts)
{
    std::vector<std::string> found;
    for (const auto& name : names) {
        std::string lower = name;
        std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        for (std::string_view part : { "gtk", "gdk", "webkit", "javascriptcore", "soup" }) {
            if ((part != "soup" || soup_counts) && lower.find(part) != std::string::npos) {
                found.push_back(name);
                break;
            }
        }
    }
    return found;
}

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const auto& name : names)
        text += name + " ";
    return text;
}

// The number of threads of `pid`, 0 once it is gone.
int threads_of(const std::string& pid)
{
    std::ifstream status("/proc/" + pid + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Threads:"))
            return std::stoi(line.substr(8));
    }
    return 0;
}

TEST(LightProcesses, TheReadingSeesTheLibrariesOfAProcess)
{
    // Guards the two checks below against passing because nothing was read.
    const auto own = mapped_libraries("self");
    EXPECT_TRUE(std::ranges::any_of(own, [](const auto& name) { return name.starts_with("libstdc++"); }))
        << joined({ own.begin(), own.end() });
    EXPECT_EQ(joined(window_libraries({ "libgtk-3.so.0.2406.32", "libc.so.6", "libsoup-3.0.so.0.0.2",
                                          "libjavascriptcoregtk-4.1.so.0", "libwebkit2gtk-4.1.so.0" },
                  true)),
        "libgtk-3.so.0.2406.32 libjavascriptcoregtk-4.1.so.0 libsoup-3.0.so.0.0.2 libwebkit2gtk-4.1.so.0 ");
}

TEST(LightProcesses, ThisTestProgramMapsNoWindowLibrary)
{
    EXPECT_EQ(joined(window_libraries(mapped_libraries("self"), true)), "");
}

TEST(LightProcesses, AProbeSupervisorMapsNoWindowLibrary)
{
    // A valid start: the supervisor then waits up to 2 seconds for its
    // document with its input reader running, past every library load.
    base::ProcessOptions options;
    options.executable = TOVALK_APP_BINARY;
    options.args = { "--tovalk-node-probe", "sing-box", std::string(TOVALK_FIXTURES_DIR) + "/cores/sing-box" };
    options.stdin_mode = base::StdinMode::Pipe;
    options.stdout_mode = base::OutputMode::Discard;
    options.stderr_mode = base::OutputMode::Discard;
    auto supervisor = base::Child::spawn(options);
    ASSERT_TRUE(supervisor.has_value()) << supervisor.error();
    const std::string pid = std::to_string(supervisor->pid());

    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (threads_of(pid) < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(threads_of(pid), 2) << "the supervisor never started its input reader";
    const auto names = mapped_libraries(pid);
    supervisor->close_stdin();
    (void)supervisor->wait();

    ASSERT_TRUE(std::ranges::any_of(names, [](const auto& name) { return name.starts_with("libstdc++"); }))
        << "the maps were read before the program was loaded: " << joined({ names.begin(), names.end() });
    EXPECT_EQ(joined(window_libraries(names, true)), "");
}

TEST(LightProcesses, TheDevHostMapsNoWindowLibrary)
{
    tests::TempDir work;
    tests::DevHost host(TOVALK_APP_BINARY, work.path());
    ASSERT_TRUE(host.started());
    // Serving the page and a command, so that everything the dev host ever
    // loads is loaded.
    EXPECT_EQ(host.get("/").status, 200);
    EXPECT_EQ(host.call("get_subscription").status, 200);
    const auto names = mapped_libraries(std::to_string(host.pid()));
    ASSERT_TRUE(std::ranges::any_of(names, [](const auto& name) { return name.starts_with("libstdc++"); }));
    // The dev host's own HTTP server is built on libsoup; that one belongs to it.
    EXPECT_EQ(joined(window_libraries(names, false)), "");
}

TEST(LightProcesses, AStartWithoutItsModulesNamesTheMissingOne)
{
    // The executable alone is still a whole supervisor; anything else needs
    // its modules and says which one is missing.
    tests::TempDir folder;
    const auto copy = folder.path() / "tovalk-vpn";
    std::filesystem::copy_file(TOVALK_APP_BINARY, copy);
    const std::filesystem::path built = std::filesystem::path(TOVALK_APP_BINARY).parent_path();
    const std::string module = folder.path().string() + "/";
    struct Case {
        const char* copied; // module copied beside the executable before this start, or ""
        std::vector<std::string> args;
        int status;
        std::string standard_error;
    };
    const Case cases[] = {
        { "", { "--tovalk-node-probe", "nonsense", "/nowhere/sing-box" }, 0, "" },
        { "", { "--dev-host" }, 2,
            "tovalk-vpn: Не найден модуль " + module + "tovalk-vpn-app.so. Переустановите приложение.\n" },
        { "tovalk-vpn-app.so", { "--dev-host" }, 2,
            "tovalk-vpn: Не найден модуль " + module + "tovalk-vpn-devhost.so. Переустановите приложение.\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + (*c.copied ? std::string(" with ") + c.copied : std::string()));
        if (*c.copied)
            std::filesystem::copy_file(built / c.copied, folder.path() / c.copied);
        auto ran = base::run(copy.string(), c.args, "");
        ASSERT_TRUE(ran.has_value()) << ran.error();
        EXPECT_EQ(ran->status.code, c.status);
        EXPECT_EQ(ran->standard_error, c.standard_error);
    }
}

} // namespace
