/*
 * Checks the built-in settings and the developer profile, a JSON file whose keys are laid over
 * them. The default tests look at the shape of the values, decoding the update key down to its raw
 * bytes. The profile tests write a text into a temporary folder, load it and compare either the
 * resulting settings or the exact error line. Missing keys keep their defaults, while unknown keys
 * and wrongly typed values make the whole load fail.
 */
#include "platform/settings.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>

namespace {

using testing::HasSubstr;
using testing::Not;

// Strict decoder: with no ignore list and no end pointer, a stray character such as a line feed
// makes sodium refuse the text. Failure gives an empty string, as does empty input, so callers
// must check for content before using the bytes.
std::string decode_base64(const std::string& text)
{
    // Decoded bytes never outnumber the base64 characters, so the text's own size is enough room;
    // 152 characters hold at most 114 bytes. The string is cut to the real length afterwards.
    std::string bytes(text.size(), '\0');
    size_t length = 0;
    // sodium_init returns 1 when it has already run, so only a negative value is a failure.
    if (sodium_init() < 0
        || sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.c_str(), text.size(),
               nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL)
            != 0)
        return {};
    bytes.resize(length);
    return bytes;
}

TEST(DefaultSettings, UpdateKeyIsAMinisignPublicKeyText)
{
    auto settings = platform::default_settings();
    EXPECT_EQ(settings.updater.pubkey.size(), 152u);
    // The key is wrapped twice: the setting is base64 of a two-line text, and the second of those
    // lines is base64 again.
    auto text = decode_base64(settings.updater.pubkey);
    ASSERT_FALSE(text.empty()) << "not strict base64";
    EXPECT_TRUE(text.starts_with("untrusted comment: minisign public key ")) << text;
    // Second line: base64 of "Ed" + 8-byte key id + 32-byte Ed25519 key.
    auto second = text.substr(text.find('\n') + 1);
    // If the text had no line feed, find would give npos, npos + 1 wraps to 0 and the whole text
    // would be taken as the second line; this check then stops the test.
    ASSERT_TRUE(second.ends_with("\n"));
    // The strict decoder would refuse the closing line feed, so it is dropped first.
    second.pop_back();
    auto key = decode_base64(second);
    // 2 + 8 + 32 bytes make 42, which is 56 base64 characters without padding.
    ASSERT_EQ(key.size(), 42u);
    EXPECT_EQ(key.substr(0, 2), "Ed");
}

TEST(DefaultSettings, EndpointsFollowTheServiceDomain)
{
    auto settings = platform::default_settings();
    ASSERT_EQ(settings.updater.endpoints.size(), 2u);
    // The first address is built from web_domain, so changing the domain alone must not leave the
    // two apart. The second is a different address, and only its scheme and path are fixed here.
    EXPECT_EQ(settings.updater.endpoints[0], "https://" + settings.web_domain + "/desktop/stable/latest.json");
    EXPECT_TRUE(settings.updater.endpoints[1].starts_with("https://"));
    EXPECT_TRUE(settings.updater.endpoints[1].ends_with("/desktop/stable/latest.json"));
    EXPECT_NE(settings.updater.endpoints[1], settings.updater.endpoints[0]);
    ASSERT_EQ(settings.connectivity_endpoints.size(), 2u);
    for (const auto& endpoint : settings.connectivity_endpoints) {
        EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
        EXPECT_TRUE(endpoint.ends_with("/generate_204")) << endpoint;
    }
    EXPECT_FALSE(settings.doh_server_name.empty());
    // These are optional overrides. Left empty, they let the platform's own rules choose the
    // folders.
    EXPECT_FALSE(settings.resource_dir || settings.data_dir || settings.local_data_dir || settings.ca_file);
}

// Gives each profile test a temporary folder of its own and a way to put a profile into it.
class DevProfile : public ::testing::Test {
protected:
    tests::TempDir dir;

    // Rewrites the same profile.json on each call, so a test can load several texts in turn. The
    // unnamed stream is closed before the path is returned, so the loader sees the complete text.
    std::filesystem::path write(const std::string& text)
    {
        auto path = dir.path() / "profile.json";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
};

TEST_F(DevProfile, AppliesEveryKey)
{
    // The values all differ, so a key stored in the wrong field shows up as a mismatch below.
    auto loaded = platform::load_dev_profile(write(R"({
        "resource_dir": "/r", "data_dir": "/d", "local_data_dir": "/l",
        "tools": {"osascript": "/f/osascript", "ps": "/f/ps", "id": "/f/id", "lsof": "/f/lsof",
                  "ifconfig": "/f/ifconfig", "netstat": "/f/netstat", "open": "/f/open"},
        "connectivity_endpoints": ["https://127.0.0.1:1/generate_204", "https://127.0.0.1:2/generate_204"],
        "updater": {"endpoints": ["https://127.0.0.1:3/latest.json"], "pubkey": "KEY"},
        "web_domain": "example.test", "doh_server_name": "dns.example.test", "ca_file": "/ca.pem",
        "system_root": "/tmp/root", "app_bundle": "/Applications/Tovalk VPN.app",
        "subscription_refresh_floor_seconds": 2})"));
    ASSERT_THAT(loaded, HasValue());
    const auto& s = *loaded;
    // An optional that was never set compares unequal to a path, so no separate check for a value
    // is needed.
    EXPECT_EQ(s.resource_dir, std::filesystem::path("/r"));
    EXPECT_EQ(s.data_dir, std::filesystem::path("/d"));
    EXPECT_EQ(s.local_data_dir, std::filesystem::path("/l"));
    EXPECT_EQ(s.ca_file, std::filesystem::path("/ca.pem"));
    EXPECT_EQ(s.app_bundle, std::filesystem::path("/Applications/Tovalk VPN.app"));
    const std::vector<std::pair<std::filesystem::path, const char*>> tools = {
        { s.tools.osascript, "/f/osascript" },
        { s.tools.ps, "/f/ps" },
        { s.tools.id, "/f/id" },
        { s.tools.lsof, "/f/lsof" },
        { s.tools.ifconfig, "/f/ifconfig" },
        { s.tools.netstat, "/f/netstat" },
        { s.tools.open, "/f/open" },
    };
    for (const auto& [got, wanted] : tools)
        EXPECT_EQ(got, std::filesystem::path(wanted));
    EXPECT_EQ(s.connectivity_endpoints,
        (std::vector<std::string> { "https://127.0.0.1:1/generate_204", "https://127.0.0.1:2/generate_204" }));
    EXPECT_EQ(s.updater.endpoints, std::vector<std::string> { "https://127.0.0.1:3/latest.json" });
    EXPECT_EQ(s.updater.pubkey, "KEY");
    EXPECT_EQ(s.web_domain, "example.test");
    EXPECT_EQ(s.doh_server_name, "dns.example.test");
    EXPECT_EQ(s.system_root, std::filesystem::path("/tmp/root"));
    // The JSON number counts seconds: 2 becomes two seconds, not two hours or milliseconds.
    EXPECT_EQ(s.subscription_refresh_floor, std::chrono::seconds(2));
}

TEST_F(DevProfile, AbsentKeysKeepTheDefaults)
{
    // Most expectations come from default_settings, so a changed default doesn't break this test.
    auto defaults = platform::default_settings();
    auto loaded = platform::load_dev_profile(write(R"({"tools": {"ps": "/f/ps"}, "updater": {"pubkey": "K"}})"));
    ASSERT_THAT(loaded, HasValue());
    // Nested objects are merged key by key: naming tools.ps must not reset tools.lsof, and
    // updater.pubkey must leave updater.endpoints alone.
    EXPECT_EQ(loaded->tools.ps, std::filesystem::path("/f/ps"));
    EXPECT_EQ(loaded->tools.lsof, defaults.tools.lsof);
    EXPECT_EQ(loaded->updater.endpoints, defaults.updater.endpoints);
    EXPECT_EQ(loaded->web_domain, defaults.web_domain);
    EXPECT_FALSE(loaded->data_dir);
    EXPECT_EQ(loaded->system_root, std::filesystem::path("/"));
    // The root folder and the one-hour floor are pinned as literals, so changing either default
    // needs a change here too.
    EXPECT_EQ(loaded->subscription_refresh_floor, std::chrono::hours(1));

    // No key is required; an empty object is a valid profile.
    ASSERT_THAT(platform::load_dev_profile(write("{}")), HasValue());
}

// "No channel" and "half a channel" must be possible to set up, so an empty
// endpoint list and an empty or blank key reach the updates module unchanged.
TEST_F(DevProfile, UpdateChannelPassesThroughAsWritten)
{
    // In the raw string the backslash and "n" reach the JSON parser as an escape, so the loaded
    // key is a space followed by a real line feed.
    auto loaded = platform::load_dev_profile(write(R"({"updater": {"endpoints": [], "pubkey": " \n"}})"));
    ASSERT_THAT(loaded, HasValue());
    EXPECT_TRUE(loaded->updater.endpoints.empty());
    EXPECT_EQ(loaded->updater.pubkey, " \n");
    EXPECT_FALSE(loaded->app_bundle);

    // Neither the empty address nor the http scheme is filtered out, and the list keeps its order.
    loaded = platform::load_dev_profile(write(R"({"updater": {"endpoints": ["", "http://x"], "pubkey": ""}})"));
    ASSERT_THAT(loaded, HasValue());
    EXPECT_EQ(loaded->updater.endpoints, (std::vector<std::string> { "", "http://x" }));
    EXPECT_EQ(loaded->updater.pubkey, "");
}

// One text the loader must refuse, with the exact reason it must give.
struct BadProfile {
    const char* name;
    std::string text;
    std::string reason; // the text after "Профиль разработчика PATH: "
};

TEST_F(DevProfile, RefusesMalformedProfilesWithOneLine)
{
    // Byte positions count from 1 and point at where parsing stopped: the truncated text is 17
    // bytes long, so the missing brace is reported at byte 18. A line feed decoded from a key is
    // written back as an escape to keep the message on one line. The refresh rows 0 and 604801 lie
    // just outside the accepted range of 1 to 604800, which is 7 × 24 × 3600 seconds.
    const std::vector<BadProfile> cases = {
        { "empty file", "", "неверный JSON (байт 1)" },
        { "truncated", R"({"data_dir": "/d")", "неверный JSON (байт 18)" },
        { "not an object", "[]", "профиль должен быть JSON-объектом" },
        { "string", R"("data_dir")", "профиль должен быть JSON-объектом" },
        { "unknown key", R"({"data_dri": "/d"})", "неизвестный ключ «data_dri»" },
        { "unknown tool", R"({"tools": {"osa": "/x"}})", "неизвестный ключ «tools.osa»" },
        { "unknown key with a line feed", R"({"tools": {"o\nsa": "/x"}})", R"(неизвестный ключ «tools.o\nsa»)" },
        { "number too large", R"({"data_dir": 1e999})", "неверный JSON (слишком большое число)" },
        { "folder not a string", R"({"data_dir": 5})", "значение «data_dir» должно быть непустой строкой" },
        { "empty folder", R"({"resource_dir": ""})", "значение «resource_dir» должно быть непустой строкой" },
        { "tool not a string", R"({"tools": {"ps": null}})", "значение «tools.ps» должно быть непустой строкой" },
        { "tools not an object", R"({"tools": ["/bin/ps"]})", "значение «tools» должно быть объектом" },
        { "one connectivity endpoint", R"({"connectivity_endpoints": ["https://a/generate_204"]})",
            "значение «connectivity_endpoints» должно содержать ровно два адреса" },
        { "endpoint not a string", R"({"connectivity_endpoints": ["https://a", 1]})",
            "значение «connectivity_endpoints» должно быть непустым массивом строк" },
        { "update endpoint not a string", R"({"updater": {"endpoints": ["https://a", 2]}})",
            "значение «updater.endpoints» должно быть массивом строк" },
        { "update endpoints not an array", R"({"updater": {"endpoints": "https://a"}})",
            "значение «updater.endpoints» должно быть массивом строк" },
        { "pubkey not a string", R"({"updater": {"pubkey": 1}})", "значение «updater.pubkey» должно быть строкой" },
        { "web domain null", R"({"web_domain": null})", "значение «web_domain» должно быть непустой строкой" },
        { "refresh floor of 0", R"({"subscription_refresh_floor_seconds": 0})",
            "значение «subscription_refresh_floor_seconds» должно быть целым числом от 1 до 604800" },
        { "refresh floor past a week", R"({"subscription_refresh_floor_seconds": 604801})",
            "значение «subscription_refresh_floor_seconds» должно быть целым числом от 1 до 604800" },
        { "refresh floor as text", R"({"subscription_refresh_floor_seconds": "2"})",
            "значение «subscription_refresh_floor_seconds» должно быть целым числом от 1 до 604800" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = write(c.text);
        auto loaded = platform::load_dev_profile(path);
        EXPECT_THAT(loaded, HasError("Профиль разработчика " + path.string() + ": " + c.reason));
        // The message can be read only when the load failed. If it wrongly succeeded, the check
        // above has already reported it and the loop goes on with the next row.
        if (!loaded) {
            EXPECT_THAT(loaded.error().message, Not(HasSubstr("\n")));
        }
    }
}

// The reason here is the system's own error text, placed after the same prefix and path. A folder
// gives a different reason from a missing file, so both are tried.
TEST_F(DevProfile, RefusesUnreadableFiles)
{
    auto missing = dir.path() / "missing.json";
    EXPECT_THAT(platform::load_dev_profile(missing),
        HasError("Профиль разработчика " + missing.string() + ": No such file or directory"));
    EXPECT_THAT(platform::load_dev_profile(dir.path()),
        HasError("Профиль разработчика " + dir.path().string() + ": Is a directory"));
}

} // namespace
