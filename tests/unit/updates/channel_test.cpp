// The update channel as the settings state it, and the signature check of a
// package, with keys and signatures made by the minisign tool.

#include "support/minisign_tool.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"
#include "updates/channel.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using updates::read_channel;

// Drives read_channel and verify with keys and signatures that the suite's shared fixture makes at
// run time. The first test turns rows of a table into updater settings and expects an error, no
// channel, or a channel with its key and endpoints; the second reads the default settings the same
// way. The last signs a small package and then varies the bytes, the signature, the key or the
// signed version one at a time, against a fixed wanted version.
class UpdateChannel : public tests::MinisignSuite { };

// A row has three outcomes: a message means refusal; no message with configured true means a
// channel; no message with configured false means success with an empty optional. The flag comes
// last and has a default, so only rows without a channel state it, and it is not looked at when a
// message is set.
struct ChannelCase {
    const char* name;
    std::vector<std::string> endpoints;
    std::string key; // "GOOD" stands for the real key
    std::optional<std::string> message; // none: a channel or nothing, see `configured`
    bool configured = true;
};

TEST_F(UpdateChannel, ReadsEveryCaseOfTheSettings)
{
    const std::string https = "https://updates.example.net/desktop/stable/latest.json";
    // The rows also fix the order of the checks: a bad endpoint is reported even when the key is
    // missing, ahead of the message that the channel is unavailable. The http row puts the bad
    // address second, so checking the first endpoint is not enough. A lone "#" counts as a
    // fragment although nothing follows it.
    const std::vector<ChannelCase> cases = {
        { "no key and no endpoints", {}, "", std::nullopt, false },
        { "blank key and no endpoints", {}, " \n\t", std::nullopt, false },
        { "key without endpoints", {}, "GOOD", "Канал обновлений пока недоступен" },
        { "endpoints without key", { https }, "", "Канал обновлений пока недоступен" },
        { "endpoints with a blank key", { https }, "  ", "Канал обновлений пока недоступен" },
        { "http endpoint", { https, "http://updates.example.net/latest.json" }, "GOOD",
            "Некорректный адрес обновлений" },
        { "user name", { "https://user@updates.example.net/latest.json" }, "GOOD", "Некорректный адрес обновлений" },
        { "password", { "https://:pw@updates.example.net/latest.json" }, "GOOD", "Некорректный адрес обновлений" },
        { "fragment", { "https://updates.example.net/latest.json#x" }, "GOOD", "Некорректный адрес обновлений" },
        { "empty fragment", { "https://updates.example.net/latest.json#" }, "GOOD", "Некорректный адрес обновлений" },
        { "not a URL", { "updates.example.net/latest.json" }, "GOOD", "Некорректный адрес обновлений" },
        { "bad endpoint without key", { "http://x" }, "", "Некорректный адрес обновлений" },
        { "port and query", { "https://updates.example.net:8443/latest.json?channel=stable&v={{current_version}}" },
            "GOOD", std::nullopt },
        { "two endpoints", { https, "https://dl.example.org/latest.json" }, "GOOD", std::nullopt },
        { "key not base64", { https }, "not base64!", "Некорректный ключ обновлений" },
        { "key of something else", { https }, tests::MinisignTool::base64("hello\n"), "Некорректный ключ обновлений" },
        { "key text not UTF-8", { https }, tests::MinisignTool::base64("\xff\xfe"), "Некорректный ключ обновлений" },
    };
    for (const auto& c : cases) {
        platform::UpdaterSettings settings;
        settings.endpoints = c.endpoints;
        // The real key exists only at run time, so the table holds a marker for it. It is wrapped
        // in a space and a newline here, and the check on pubkey below expects both gone.
        settings.pubkey = c.key == "GOOD" ? " " + s_key->public_setting() + "\n" : c.key;
        const auto read = read_channel(settings);
        if (c.message) {
            EXPECT_THAT(read, HasError(*c.message)) << c.name;
            continue;
        }
        ASSERT_THAT(read, HasValue()) << c.name;
        // There are two layers: the outer result says whether the settings are acceptable, the
        // inner optional whether they name a channel. Both checks are fatal because the lines
        // below dereference both.
        ASSERT_EQ(read->has_value(), c.configured) << c.name;
        if (!c.configured)
            continue;
        EXPECT_EQ((*read)->pubkey, s_key->public_setting()) << c.name << ": white space trimmed";
        // Fatal, so that the loop cannot index past the end of a shorter list.
        ASSERT_EQ((*read)->endpoints.size(), c.endpoints.size()) << c.name;
        // Endpoints must keep their order. Both sides are compared in parsed form, since parsing
        // may rewrite an address, such as the braces around current_version in a query.
        for (std::size_t i = 0; i < c.endpoints.size(); ++i)
            EXPECT_EQ((*read)->endpoints[i].href(), base::Url::parse(c.endpoints[i])->href()) << c.name;
    }
}

TEST_F(UpdateChannel, ShippedSettingsAreAValidChannel)
{
    // The defaults have to pass the same checks as the table above. The count is exact, so adding
    // or removing a default endpoint means changing it here too.
    const auto read = read_channel(platform::default_settings().updater);
    ASSERT_THAT(read, HasValue());
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ((*read)->endpoints.size(), 2u);
}

TEST_F(UpdateChannel, VerifyGivesEachAnswer)
{
    // The explicit length is needed because the text holds a zero byte; without it the string
    // would end there after 17 bytes, and the test would not show that later bytes are covered.
    const std::string package = std::string("\x1f\x8b package bytes \0 with a zero", 31);
    const std::string key = s_key->public_setting();
    // The comment signed along with the package carries the version, and verify is asked for 1.2.3
    // below, so this signature fits on both counts.
    const std::string good = s_key->sign(package, "tovalk-vpn 1.2.3");
    std::string changed = package;
    // Flips a single bit and keeps the length: byte 10 is the space after "package", 0x20, and
    // becomes 0x00.
    changed[10] ^= 0x20;

    std::string comment_changed = good;
    // 33 is the length of the searched text, 17 for "trusted comment: " and 16 for the rest. The
    // replacement is just as long, so the signature stays well formed and only the comment differs
    // from what was signed.
    comment_changed.replace(
        comment_changed.find("trusted comment: tovalk-vpn 1.2.3"), 33, "trusted comment: tovalk-vpn 1.2.4");
    // This message is for a signature that could be read but does not fit the package, key or
    // version; the shorter one below is for text that cannot be read as a signature at all.
    const std::string invalid = "Подпись обновления недействительна. Установка отменена.";
    const std::string unreadable = "Подпись обновления недействительна";

    struct VerifyCase {
        const char* name;
        std::string bytes;
        std::string signature; // base64 of the text unless said
        std::string key;
        std::optional<std::string> message;
    };
    // Two rows carry intact signatures by the right key over the right bytes and are still
    // refused, because their comment names 1.2.2 or no version. The legacy form is accepted, but
    // held to the same check of the bytes. An unreadable key gets the key's own message even
    // though the signature is good.
    const std::vector<VerifyCase> cases = {
        { "good package", package, tests::MinisignTool::base64(good), key, std::nullopt },
        { "legacy signature", package, tests::MinisignTool::base64(s_key->sign(package, "tovalk-vpn 1.2.3", true)), key,
            std::nullopt },
        { "a package byte changed", changed, tests::MinisignTool::base64(good), key, invalid },
        { "legacy and a byte changed", changed,
            tests::MinisignTool::base64(s_key->sign(package, "tovalk-vpn 1.2.3", true)), key, invalid },
        { "signed by another key", package, tests::MinisignTool::base64(s_other->sign(package)), key, invalid },
        { "trusted comment changed", package, tests::MinisignTool::base64(comment_changed), key, invalid },
        { "signed for another version", package, tests::MinisignTool::base64(s_key->sign(package, "tovalk-vpn 1.2.2")),
            key, invalid },
        { "signed without a version", package, tests::MinisignTool::base64(s_key->sign(package, "release")), key,
            invalid },
        { "garbage base64", package, "%%%not-base64%%%", key, unreadable },
        { "not UTF-8", package, tests::MinisignTool::base64("\xc3\x28"), key, unreadable },
        { "not a signature text", package, tests::MinisignTool::base64("hello\n"), key, unreadable },
        { "signature text without base64", package, good, key, unreadable },
        { "key unreadable", package, tests::MinisignTool::base64(good), "####", "Некорректный ключ обновлений" },
    };
    for (const auto& c : cases) {
        // The wanted version is the same for all rows, so a case about versions has to vary the
        // signed comment.
        const auto result = updates::verify(c.bytes, c.signature, c.key, "1.2.3");
        if (c.message)
            EXPECT_THAT(result, HasError(*c.message)) << c.name;
        else
            EXPECT_THAT(result, HasValue()) << c.name;
    }
}

} // namespace
