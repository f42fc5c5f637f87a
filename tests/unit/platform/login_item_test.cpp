/*
 * Checks where the autostart entry lives, what its text says, and how it is switched on and off.
 * The path and text tests only compute values from environment variables and a program path. The
 * last two write to disk, so they point XDG_CONFIG_HOME into a temporary folder before calling
 * set_start_at_login.
 */
#include "base/read_file.h"
#include "platform/login_item.h"
#include "platform/paths.h"
#include "support/env_var.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using tests::EnvVar;

TEST(LoginItem, LivesInTheAutostartFolderOfXdgConfigHome)
{
    struct Case {
        const char* name;
        std::optional<std::string> xdg;
        std::string wanted;
    };
    const std::vector<Case> cases = {
        { "XDG_CONFIG_HOME", "/xdg/config", "/xdg/config/autostart/com.zorvan.vpn.desktop" },
        { "unset", std::nullopt, "/home/u/.config/autostart/com.zorvan.vpn.desktop" },
        // Relative values are to be ignored by the XDG rules.
        { "relative", "config", "/home/u/.config/autostart/com.zorvan.vpn.desktop" },
    };
    // A fixed home gives the fallback rows a known base: unset or relative XDG values both end
    // under /home/u/.config.
    EnvVar home("HOME", "/home/u");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EnvVar xdg("XDG_CONFIG_HOME", c.xdg);
        EXPECT_THAT(platform::login_item_path(), HasValueThat(testing::Eq(std::filesystem::path(c.wanted))));
    }
}

TEST(LoginItem, StartsTheProgramHiddenWithItsPathQuotedForTheExecLine)
{
    struct Case {
        const char* path;
        const char* exec;
    };
    // In the second row the path's one backslash ends as four: quoting makes it two, and the
    // string-value escape doubles both. The quote, "$" and backtick gain one backslash, then two.
    const std::vector<Case> cases = {
        { "/opt/Tovalk VPN/tovalk-vpn", R"(Exec="/opt/Tovalk VPN/tovalk-vpn" --hidden)" },
        // Reserved inside quotes, then escaped again as a string value; "%"
        // would otherwise read as a field code.
        { R"(/o/a"b$c`d\e%f/tovalk-vpn)", R"(Exec="/o/a\\"b\\$c\\`d\\\\e%%f/tovalk-vpn" --hidden)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto entry = platform::login_item_entry(c.path);
        ASSERT_THAT(entry, HasValue());
        EXPECT_TRUE(entry->starts_with("[Desktop Entry]\nType=Application\nName=Tovalk VPN\n")) << *entry;
        // The line feeds on both sides make the whole Exec line match, so extra arguments would
        // fail.
        EXPECT_NE(entry->find(std::string("\n") + c.exec + "\n"), std::string::npos) << *entry;
    }
    // A line feed would end the Exec line early, so such a path is refused, not escaped.
    EXPECT_THAT(platform::login_item_entry("/opt/two\nlines"),
        HasError(
            "Не удалось включить запуск при входе в систему: путь к программе нельзя записать в запись автозапуска"));
}

TEST(LoginItem, IsWrittenPrivatelyAndRemovedWhenTurnedOff)
{
    tests::TempDir folder;
    EnvVar xdg("XDG_CONFIG_HOME", folder.path().string());
    const auto entry = folder.path() / "autostart" / "com.zorvan.vpn.desktop";

    ASSERT_THAT(platform::set_start_at_login(true), HasValue());
    auto text = base::read_whole_file(entry);
    ASSERT_THAT(text, HasValue());
    // The running program here is the test binary, so the text on disk must match the entry built
    // for its path.
    EXPECT_EQ(*text, *platform::login_item_entry(*platform::executable_path()));
    struct stat info {};
    ASSERT_EQ(::stat(entry.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Turning it on again replaces the entry; only the entry is left in the folder.
    ASSERT_THAT(platform::set_start_at_login(true), HasValue());
    // A helper file left behind by the second write would make the count 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry.parent_path()), {}), 1);

    ASSERT_THAT(platform::set_start_at_login(false), HasValue());
    EXPECT_FALSE(std::filesystem::exists(entry));
    // Off when already off.
    EXPECT_THAT(platform::set_start_at_login(false), HasValue());
}

TEST(LoginItem, SaysWhyItCannotBeWritten)
{
    tests::TempDir folder;
    // A file where the autostart folder should be.
    std::filesystem::create_directories(folder.path() / "config");
    {
        // The unnamed stream is closed at the end of this statement. A plain file in the way
        // blocks the folder even for root, which a permission bit would not.
        std::ofstream(folder.path() / "config" / "autostart") << "not a folder";
    }
    EnvVar xdg("XDG_CONFIG_HOME", (folder.path() / "config").string());
    auto written = platform::set_start_at_login(true);
    ASSERT_FALSE(written.has_value());
    // Only the start is compared; the reason after the colon is left open.
    EXPECT_TRUE(written.error().message.starts_with("Не удалось включить запуск при входе в систему: "))
        << written.error();
}

} // namespace
