/*
 * Exercises how preferences are parsed, written as text and kept by the store, with temporary
 * folders as data folders. Where a login item is at stake, XDG_CONFIG_HOME points into the
 * temporary folder, so the autostart entry can be looked for there. A second load from the same
 * folder plays the next start of the application. The failure cases put a plain file where a
 * folder is needed, then check the value in memory as well as the files on disk.
 */
#include "app/preferences.h"
#include "base/read_file.h"
#include "support/env_var.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace app {
namespace {

using tests::EnvVar;

TEST(Preferences, AnythingUnreadableCountsAsNotChosen)
{
    struct Case {
        const char* text;
        // Filled by position below, in the order keep_in_tray, start_at_login, connect_at_start: {
        // true, false, false } is the tray choice alone, although the JSON texts may list their
        // keys in another order.
        Preferences wanted;
    };
    // Each key stands on its own: a value that is not a JSON boolean (1, "true", null) counts as
    // false, and an unknown key does not spoil its neighbours. Text that is no object or does not
    // parse gives the defaults rather than an error.
    const std::vector<Case> cases = {
        { R"({"connect_at_start":true,"keep_in_tray":true,"start_at_login":true})", { true, true, true } },
        { R"({"keep_in_tray":true})", { true, false, false } },
        { R"({"keep_in_tray":1,"start_at_login":"true","connect_at_start":null})", {} },
        { R"({"keep_in_tray":true,"other":[1,2]})", { true, false, false } },
        { R"([true,true,true])", {} },
        { R"({"keep_in_tray":tru)", {} },
        { "", {} },
        { "\xff\xfe", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_preferences(c.text), c.wanted);
    }
}

TEST(Preferences, TheFileAndThePageSpeakTheirOwnKeys)
{
    Preferences chosen { .keep_in_tray = true, .start_at_login = false, .connect_at_start = true };
    // Whole strings are compared, so key order counts too: the file has snake_case keys in
    // alphabetical order and a final line feed, the page gets camelCase keys in member order.
    EXPECT_EQ(preferences_text(chosen), "{\"connect_at_start\":true,\"keep_in_tray\":true,\"start_at_login\":false}\n");
    EXPECT_EQ(chosen.to_json().dump(), R"({"keepInTray":true,"startAtLogin":false,"connectAtStart":true})");
    EXPECT_EQ(parse_preferences(preferences_text(chosen)), chosen);
}

TEST(PreferenceStore, StoresEachChangePrivatelyAndReadsItBackAtTheNextStart)
{
    tests::TempDir data;
    EnvVar xdg("XDG_CONFIG_HOME", (data.path() / "config").string());
    auto store = PreferenceStore::load(data.path());
    EXPECT_EQ(store.get(), Preferences {});
    // Loading alone must not create the file; only a change writes it.
    EXPECT_FALSE(std::filesystem::exists(data.path() / PREFERENCES_FILE));

    Preferences next { .keep_in_tray = true, .start_at_login = true, .connect_at_start = false };
    EXPECT_THAT(store.set(next), HasValueThat(testing::Eq(next)));
    EXPECT_EQ(store.get(), next);
    struct stat info {};
    ASSERT_EQ(::stat((data.path() / PREFERENCES_FILE).c_str(), &info), 0);
    // The mask drops the file type bits of st_mode, leaving the permissions: read and write for
    // the owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(std::filesystem::exists(data.path() / "config" / "autostart" / "com.zorvan.vpn.desktop"));
    // A fresh store has only the disk to read from, so this proves the file was written, not just
    // the memory updated.
    EXPECT_EQ(PreferenceStore::load(data.path()).get(), next);

    // Switching start_at_login off has to delete the autostart entry made above, not merely store
    // false.
    EXPECT_THAT(store.set({}), HasValue());
    EXPECT_FALSE(std::filesystem::exists(data.path() / "config" / "autostart" / "com.zorvan.vpn.desktop"));
    EXPECT_EQ(PreferenceStore::load(data.path()).get(), Preferences {});
}

TEST(PreferenceStore, AFailedChangeChangesNothing)
{
    tests::TempDir data;
    std::filesystem::create_directories(data.path() / "config");
    {
        // A plain file named autostart keeps a folder of that name from being made, so the login
        // item cannot be written. Unlike permission bits, this also stops a test run as root.
        std::ofstream(data.path() / "config" / "autostart") << "not a folder";
    }
    EnvVar xdg("XDG_CONFIG_HOME", (data.path() / "config").string());
    auto store = PreferenceStore::load(data.path());
    auto failed = store.set({ .keep_in_tray = true, .start_at_login = true, .connect_at_start = false });
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().message.starts_with("Не удалось включить запуск при входе в систему: "))
        << failed.error();
    EXPECT_EQ(store.get(), Preferences {});
    EXPECT_FALSE(std::filesystem::exists(data.path() / PREFERENCES_FILE));

    // The data folder cannot take the file: the login item written for this
    // change is taken back.
    tests::TempDir other;
    // From here the variable names the second folder, where nothing blocks autostart, so this time
    // the login item can be written and only the preferences file fails.
    EnvVar xdg_other("XDG_CONFIG_HOME", (other.path() / "config").string());
    {
        std::ofstream(other.path() / "data") << "not a folder";
    }
    // The data folder is itself a plain file here. Loading must still give a usable store with the
    // defaults; the error comes only with the first change.
    auto blocked = PreferenceStore::load(other.path() / "data");
    auto refused = blocked.set({ .keep_in_tray = false, .start_at_login = true, .connect_at_start = false });
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message.starts_with("Не удалось сохранить настройки: ")) << refused.error();
    EXPECT_FALSE(std::filesystem::exists(other.path() / "config" / "autostart" / "com.zorvan.vpn.desktop"));
    EXPECT_EQ(blocked.get(), Preferences {});
}

TEST(PreferenceStore, ConnectAtStartIsClaimedOncePerRun)
{
    tests::TempDir data;
    {
        std::ofstream(data.path() / PREFERENCES_FILE) << R"({"connect_at_start":true})";
    }
    auto store = PreferenceStore::load(data.path());
    EXPECT_TRUE(store.claim_start_connection());
    EXPECT_FALSE(store.claim_start_connection());

    // Off at the first claim: turning it on later waits for the next start.
    tests::TempDir off;
    auto later = PreferenceStore::load(off.path());
    // A claim that answers false still uses up the single chance of this run, which is why the
    // claim after the change is false as well.
    EXPECT_FALSE(later.claim_start_connection());
    // Must succeed for the next line to mean anything: had the change failed, the claim would be
    // false simply because the preference was still off.
    ASSERT_THAT(later.set({ .keep_in_tray = false, .start_at_login = false, .connect_at_start = true }), HasValue());
    EXPECT_FALSE(later.claim_start_connection());
}

} // namespace
} // namespace app
