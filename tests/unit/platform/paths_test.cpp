/*
 * Checks how the data, local data and resource folders are chosen: an explicit setting first, then
 * the platform's rules. Those rules read HOME and XDG_DATA_HOME for the data folders and the
 * executable's location for resources. The tests set the variables themselves, so results don't
 * depend on the user's environment.
 */
#include "platform/paths.h"
#include "support/env_var.h"
#include "support/result_matchers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <unistd.h>

namespace {

using tests::EnvVar;

struct FolderCase {
    const char* name;
    std::optional<std::string> home;
    std::optional<std::string> xdg;
    std::string wanted; // "" for an error
};

TEST(Folders, FollowHomeAndXdgDataHome)
{
    // HOME matters only when XDG_DATA_HOME gives no usable absolute path: with /data/xdg set, a
    // missing HOME is no error.
    const std::vector<FolderCase> cases = {
        { "home only", "/home/u", std::nullopt, "/home/u/.local/share/com.zorvan.vpn" },
        { "xdg set", "/home/u", "/data/xdg", "/data/xdg/com.zorvan.vpn" },
        { "xdg without home", std::nullopt, "/data/xdg", "/data/xdg/com.zorvan.vpn" },
        { "relative xdg is ignored", "/home/u", "rel/xdg", "/home/u/.local/share/com.zorvan.vpn" },
        { "empty xdg is ignored", "/home/u", "", "/home/u/.local/share/com.zorvan.vpn" },
        { "no home", std::nullopt, std::nullopt, "" },
        { "empty home", "", std::nullopt, "" },
    };
    // Without overrides both folder functions follow the same rules, so one wanted value serves
    // for both.
    platform::Settings settings;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EnvVar home("HOME", c.home);
        EnvVar xdg("XDG_DATA_HOME", c.xdg);
        if (c.wanted.empty()) {
            EXPECT_THAT(platform::app_data_dir(settings), HasError("HOME не задан"));
            EXPECT_THAT(platform::local_data_dir(settings), HasError("HOME не задан"));
        } else {
            EXPECT_THAT(platform::app_data_dir(settings), HasValueThat(std::filesystem::path(c.wanted)));
            EXPECT_THAT(platform::local_data_dir(settings), HasValueThat(std::filesystem::path(c.wanted)));
        }
    }
}

TEST(Folders, SettingsTakePrecedence)
{
    EnvVar home("HOME", std::nullopt); // the platform's rules would fail
    platform::Settings settings;
    settings.data_dir = "/p/data";
    EXPECT_THAT(platform::app_data_dir(settings), HasValueThat(std::filesystem::path("/p/data")));
    // The local folder is the data folder unless named on its own.
    EXPECT_THAT(platform::local_data_dir(settings), HasValueThat(std::filesystem::path("/p/data")));
    settings.local_data_dir = "/p/local";
    EXPECT_THAT(platform::local_data_dir(settings), HasValueThat(std::filesystem::path("/p/local")));
    // With its override gone the data folder falls back to HOME and fails, while the local
    // folder's own override still stands, so the local folder must not be resolved through the
    // data folder first.
    settings.data_dir.reset();
    EXPECT_THAT(platform::app_data_dir(settings), HasError("HOME не задан"));
    EXPECT_THAT(platform::local_data_dir(settings), HasValueThat(std::filesystem::path("/p/local")));
}

TEST(Folders, ResourcesDefaultToTheExecutableFolder)
{
    platform::Settings settings;
    char self[4096];
    // readlink adds no terminating zero, so the string below is built from the returned length.
    ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    // The executable is the test binary itself, so its parent folder is the wanted default.
    EXPECT_THAT(platform::resource_dir(settings),
        HasValueThat(std::filesystem::path(std::string(self, static_cast<size_t>(length))).parent_path()));
    settings.resource_dir = "/opt/resources";
    EXPECT_THAT(platform::resource_dir(settings), HasValueThat(std::filesystem::path("/opt/resources")));
}

} // namespace
