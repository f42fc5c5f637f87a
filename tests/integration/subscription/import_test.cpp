// import_subscription, refresh_subscription and select_server through the
// real dispatcher, against a loopback HTTPS server and the stand-in
// controller.

#include "controller/operation_guard.h"
#include "import_world.h"
#include "platform/app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

namespace tests {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;

const std::string VPN_ON = "Сначала отключите VPN, затем измените подписку или сервер.";
const std::string NOT_SENT = "Не удалось загрузить подписку. Проверьте ссылку и подключение к интернету.";
const std::string TOO_LARGE = "Подписка слишком большая";
const std::string CUT_OFF = "Соединение прервалось при загрузке подписки";
const std::string NOTHING_STORED = "Сначала импортируйте подписку";
const std::string SELECTION_GONE = "В обновлённой подписке нет выбранного сервера. Сохранённая подписка не изменена.";

std::string hy2(const std::string& name, const std::string& host, int port = 443)
{
    return "hy2://pw@" + host + ":" + std::to_string(port) + "?sni=" + host + "#" + name;
}

std::string vless(const std::string& name, const std::string& host, int port = 443)
{
    return "vless://b831381d-6324-4d53-ad4f-8cda48b30811@" + host + ":" + std::to_string(port)
        + "?security=reality&sni=www.example.com&pbk=PUBKEY&sid=ab12#" + name;
}

std::string lines(std::initializer_list<std::string> links)
{
    std::string body;
    for (const auto& link : links)
        body += link + "\n";
    return body;
}

// A body of exactly `size` bytes: the links, then one comment line as padding.
std::string padded_body(const std::string& links, std::size_t size)
{
    std::string body = links + "#";
    body.append(size - body.size(), 'p');
    return body;
}

class SubscriptionCommands : public ImportWorld {
protected:
    // File names on the shared server are per test, so one test's bodies and
    // request counts never meet another's.
    std::string unique(const std::string& name) const
    {
        return std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + name;
    }

    // Serves `body` as /files/NAME and imports it; the import must succeed.
    Answer import_body(const std::string& name, const std::string& body) const
    {
        server().put_file(unique(name), body);
        const Answer answer = import("/files/" + unique(name));
        EXPECT_TRUE(answer.ok) << name << ": " << answer;
        return answer;
    }

    std::string selected() const { return stored_json().at("selected_server_id").get<std::string>(); }
};

TEST_F(SubscriptionCommands, ImportStoresTheServersAndAnswersTheSummary)
{
    server().put_file(unique("first"),
        lines({ hy2("Alpha", "a.example.net"), "vless://broken", vless("Beta", "b.example.net", 8443) }));
    const std::string entered = link("/files/" + unique("first"));
    // Surrounding white space, also Unicode's, is trimmed off before anything else.
    const Answer answer = call("import_subscription", { { "subscriptionUrl", "\u00A0 " + entered + "\n\u3000" } });
    ASSERT_TRUE(answer.ok) << answer;
    EXPECT_EQ(answer.value.dump(),
        R"({"configured":true,"selectedServerId":"server-1","servers":[)"
        R"({"id":"server-1","name":"Alpha","protocol":"Hysteria2"},)"
        R"({"id":"server-2","name":"Beta","protocol":"VLESS Reality"}],"skippedServers":1})");

    const auto stored = stored_json();
    EXPECT_EQ(stored.at("version"), 1);
    EXPECT_EQ(stored.at("subscription_url"), entered);
    EXPECT_EQ(stored.at("skipped_servers"), 1);
    EXPECT_EQ(stored.at("selected_server_id"), "server-1");
    ASSERT_EQ(stored.at("servers").size(), 2u);
    EXPECT_EQ(stored.at("servers")[1].at("outbound").at("server_port"), 8443);
    EXPECT_EQ(server().user_agent_of("/files/" + unique("first")), "TovalkVPN-Desktop/0.2.16");
}

TEST_F(SubscriptionCommands, StoredLinkIsTheTextAsEnteredNotTheNormalisedUrl)
{
    server().put_file(unique("body"), lines({ hy2("Alpha", "a.example.net") }));
    const std::string entered
        = "https://LocalHost:" + std::to_string(server().https_port()) + "/files/./" + unique("body");
    const Answer answer = call("import_subscription", { { "subscriptionUrl", entered } });
    ASSERT_TRUE(answer.ok) << answer;
    EXPECT_EQ(stored_json().at("subscription_url"), entered);
}

TEST_F(SubscriptionCommands, LinksThatFailValidationAreRefusedBeforeAnyDownload)
{
    import_body("good", lines({ hy2("Alpha", "a.example.net") }));
    const std::string too_long = link("/files/" + unique("good") + "?");
    const std::string https_only = "Ссылка подписки должна быть обычной HTTPS-ссылкой";
    const std::string local = "Локальный адрес нельзя использовать как подписку";
    const std::string invalid = "Некорректная ссылка подписки";
    const std::string empty = "Введите корректную ссылку подписки";
    const int port = server().https_port();
    auto at = [&](const std::string& host) { return "https://" + host + ":" + std::to_string(port) + "/files/x"; };

    const std::vector<std::pair<std::string, std::string>> cases = {
        { "", empty },
        { " \t\n", empty },
        { too_long + std::string(4097 - too_long.size(), 'q'), empty },
        { "not a link", invalid },
        { "https://", invalid },
        { "https://exa mple.net/", invalid },
        { "http://localhost:" + std::to_string(port) + "/files/x", https_only },
        { "ftp://example.net/sub", https_only },
        { "https://user@example.net/sub", https_only },
        { "https://:secret@example.net/sub", https_only },
        { "https://user:secret@example.net/sub", https_only },
        { "https://example.net/sub#", https_only },
        { "https://example.net/sub#part", https_only },
        { at("127.0.0.1"), local },
        { at("127.255.255.254"), local },
        { at("0.0.0.0"), local },
        { at("10.20.30.40"), local },
        { at("172.16.0.1"), local },
        { at("172.31.255.255"), local },
        { at("192.168.1.1"), local },
        { at("169.254.169.254"), local },
        { at("0x7f.1"), local },
        { "https://0x7f.1/", local },
        { at("2130706433"), local },
        { at("0177.0.0.1"), local },
        { at("10.1"), local },
        { at("[::]"), local },
        { at("[::1]"), local },
        { at("[0:0:0:0:0:0:0:1]"), local },
        { at("[fc00::1]"), local },
        { at("[fdff:ffff::1]"), local },
    };
    const auto requests_before = server().requests();
    for (const auto& [text, message] : cases)
        expect_refused("import_subscription", { { "subscriptionUrl", text } }, message);
    EXPECT_EQ(server().requests(), requests_before);

    // A link of exactly 4096 bytes is still a link. Its host, localhost,
    // resolves to 127.0.0.1: names are accepted whatever they resolve to.
    const std::string longest = too_long + std::string(4096 - too_long.size(), 'q');
    const Answer accepted = call("import_subscription", { { "subscriptionUrl", longest } });
    EXPECT_TRUE(accepted.ok) << accepted;
}

TEST_F(SubscriptionCommands, DownloadFailuresGiveTheirMessageAndChangeNothing)
{
    import_body("good", lines({ hy2("Alpha", "a.example.net") }));
    server().put_file(unique("over"), padded_body(lines({ hy2("Alpha", "a.example.net") }), 1048577));
    server().put_file(unique("garbage"), "\x01\x02 not a subscription \xFF");
    server().put_file(unique("nothing"), lines({ "vless://broken", "ss://unsupported" }));

    const std::vector<std::pair<std::string, std::string>> cases = {
        { "/status/404", "Сервер подписки вернул HTTP 404" },
        { "/status/503", "Сервер подписки вернул HTTP 503" },
        // The status is judged before the size, as the user needs to know it.
        { "/files/" + unique("absent"), "Сервер подписки вернул HTTP 404" },
        // Announced too big: refused from the head, the body is never sent.
        { "/announce/1048577", TOO_LARGE },
        { "/files/" + unique("over"), TOO_LARGE },
        { "/chunked-files/" + unique("over"), TOO_LARGE },
        { "/redirect/5?file=" + unique("good"), NOT_SENT },
        { "/redirect-to?url=" + server().http_url("/files/" + unique("good")), NOT_SENT },
        { "/cut/5000", CUT_OFF },
        { "/cut-chunked/5000", CUT_OFF },
        { "/files/" + unique("garbage"), "Сервер вернул неподдерживаемый формат подписки" },
        { "/files/" + unique("nothing"),
            "В подписке нет поддерживаемых серверов. Нужны VLESS Reality TCP, XHTTP или Hysteria2." },
    };
    for (const auto& [path, message] : cases)
        expect_refused("import_subscription", { { "subscriptionUrl", link(path) } }, message);
    // The refused plain-HTTP target was never asked; only the first import
    // fetched the good body.
    EXPECT_EQ(server().requested("/files/" + unique("good")), 1u) << server().requests();
}

TEST_F(SubscriptionCommands, BodiesUpToTheLimitAndFourRedirectsArrive)
{
    const std::string links = lines({ hy2("Alpha", "a.example.net"), hy2("Beta", "b.example.net") });
    server().put_file(unique("exact"), padded_body(links, 1048576));
    server().put_file(unique("small"), links);
    for (const std::string& path :
        { "/chunked-files/" + unique("exact"), "/files/" + unique("exact"), "/redirect/4?file=" + unique("small") }) {
        const Answer answer = import(path);
        ASSERT_TRUE(answer.ok) << path << ": " << answer;
        EXPECT_EQ(answer.value.at("servers").size(), 2u) << path;
        EXPECT_EQ(stored_json().at("subscription_url"), link(path));
    }
}

TEST_F(SubscriptionCommands, NothingChangesWhileTheTunnelIsUp)
{
    import_body("good", lines({ hy2("Alpha", "a.example.net"), hy2("Beta", "b.example.net") }));
    server().put_file(unique("next"), lines({ hy2("Gamma", "c.example.net") }));
    tunnel(true);
    expect_refused("import_subscription", { { "subscriptionUrl", link("/files/" + unique("next")) } }, VPN_ON);
    expect_refused("refresh_subscription", {}, VPN_ON);
    expect_refused("select_server", { { "serverId", "server-2" } }, VPN_ON);
    // Refused before any download: neither link was fetched again.
    EXPECT_EQ(server().requested("/files/" + unique("next")), 0u);
    EXPECT_EQ(server().requested("/files/" + unique("good")), 1u);
}

TEST_F(SubscriptionCommands, TunnelComingUpDuringTheDownloadStopsTheWrite)
{
    import_body("good", lines({ hy2("Alpha", "a.example.net") }));
    const auto before = stored_bytes();
    server().put_file(unique("slow"), lines({ hy2("Gamma", "c.example.net"), hy2("Delta", "d.example.net") }));

    auto answer = start("import_subscription", { { "subscriptionUrl", link("/gated/" + unique("slow")) } });
    ASSERT_TRUE(server().wait_gate_reached(unique("slow"), 20s));
    tunnel(true);
    server().open_gate(unique("slow"));
    const Answer result = answer.get();
    EXPECT_FALSE(result.ok) << result;
    EXPECT_EQ(result.message(), VPN_ON);
    EXPECT_EQ(stored_bytes(), before);
}

TEST_F(SubscriptionCommands, SelectionWaitsForARunningImport)
{
    import_body("good", lines({ hy2("Alpha", "a.example.net"), hy2("Beta", "b.example.net") }));
    server().put_file(unique("slow"), lines({ hy2("Beta", "b.example.net"), hy2("Gamma", "c.example.net") }));

    auto importing = start("import_subscription", { { "subscriptionUrl", link("/gated/" + unique("slow")) } });
    ASSERT_TRUE(server().wait_gate_reached(unique("slow"), 20s));
    auto selecting = start("select_server", { { "serverId", "server-2" } });
    // The import holds the guard across its download: the selection queues.
    EXPECT_EQ(selecting.wait_for(300ms), std::future_status::timeout);
    server().open_gate(unique("slow"));

    const Answer imported = importing.get();
    ASSERT_TRUE(imported.ok) << imported;
    EXPECT_EQ(imported.value.at("selectedServerId"), "server-1"); // Alpha is gone; first server
    const Answer selection = selecting.get();
    ASSERT_TRUE(selection.ok) << selection;
    // The selection ran on the new list: server-2 is now Gamma.
    EXPECT_EQ(selection.value.at("servers")[1].at("name"), "Gamma");
    EXPECT_EQ(selected(), "server-2");
}

// An import or refresh queued behind another change reads the stored file
// only once its turn has come, so it builds on what the other one stored
// instead of quietly undoing it.
TEST_F(SubscriptionCommands, QueuedChangesReadWhatTheChangeBeforeThemStored)
{
    struct Case {
        std::string name;
        std::string queued; // the command that waits
        nlohmann::json args;
        std::string queued_body; // what the queued command downloads, when it imports a link of its own
        std::string selected; // wanted in the end
    };
    const std::vector<Case> cases = {
        // The refresh must download the link the import just stored, not the old one.
        { "refresh", "refresh_subscription", nlohmann::json::object(), "", "server-1" },
        // Beta was selected before, but the import before this one selected
        // Gamma: that is the server to carry over.
        { "import", "import_subscription", nullptr,
            lines({ hy2("Beta", "b.example.net"), hy2("Gamma", "c.example.net") }), "server-2" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        import_body(c.name + "-old", lines({ hy2("Alpha", "a.example.net"), hy2("Beta", "b.example.net") }));
        ASSERT_TRUE(call("select_server", { { "serverId", "server-2" } }).ok);
        server().put_file(
            unique(c.name + "-new"), lines({ hy2("Gamma", "c.example.net"), hy2("Delta", "d.example.net") }));
        const std::string new_link = link("/gated/" + unique(c.name + "-new"));

        auto first = start("import_subscription", { { "subscriptionUrl", new_link } });
        ASSERT_TRUE(server().wait_gate_reached(unique(c.name + "-new"), 20s));
        nlohmann::json args = c.args;
        if (args.is_null()) {
            server().put_file(unique(c.name + "-queued"), c.queued_body);
            args = { { "subscriptionUrl", link("/files/" + unique(c.name + "-queued")) } };
        }
        auto queued = start(c.queued, args);
        for (int i = 0; i < 2000 && controller::OPERATION().waiting() == 0; ++i)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(controller::OPERATION().waiting(), 1u);
        server().open_gate(unique(c.name + "-new"));

        const Answer stored_first = first.get();
        ASSERT_TRUE(stored_first.ok) << stored_first;
        const Answer second = queued.get();
        ASSERT_TRUE(second.ok) << second;
        EXPECT_EQ(server().requested("/files/" + unique(c.name + "-old")), 1u);
        if (c.queued == "refresh_subscription") {
            EXPECT_EQ(stored_json().at("subscription_url"), new_link);
        }
        EXPECT_EQ(selected(), c.selected);
        EXPECT_EQ(second.value.at("servers")[0].at("name"), c.queued_body.empty() ? "Gamma" : "Beta");
    }
}

TEST_F(SubscriptionCommands, ReimportCarriesTheSelectionOver)
{
    import_body("start",
        lines({ hy2("Alpha", "a.example.net"), hy2("Beta", "b.example.net"), vless("Gamma", "c.example.net") }));
    ASSERT_TRUE(call("select_server", { { "serverId", "server-2" } }).ok);

    struct Step {
        std::string what;
        std::string body;
        std::string selected;
    };
    const Step steps[] = {
        // Previous: Beta, Hysteria2, b.example.net:443.
        { "name and protocol beat an address match that comes first",
            lines({ hy2("Other", "b.example.net"), hy2("Alpha", "a.example.net"), hy2("Beta", "z.example.net", 9) }),
            "server-3" },
        // Previous: Beta, Hysteria2, z.example.net:9.
        { "same name under another protocol does not count; the address does",
            lines({ vless("Beta", "z.example.net", 9), hy2("Renamed", "z.example.net", 9) }), "server-2" },
        // Previous: Renamed, Hysteria2, z.example.net:9.
        { "address and port need the same protocol",
            lines({ hy2("Alpha", "a.example.net"), vless("Other", "z.example.net", 9) }), "server-1" },
        // Previous: Alpha, Hysteria2, a.example.net:443.
        { "of two equal names the first wins",
            lines({ hy2("Zeta", "q.example.net"), hy2("Alpha", "x.example.net"), hy2("Alpha", "a.example.net") }),
            "server-2" },
        { "nothing matches: the first server", lines({ vless("Omega", "o.example.net") }), "server-1" },
    };
    int round = 0;
    for (const auto& step : steps) {
        const Answer answer = import_body("round-" + std::to_string(++round), step.body);
        ASSERT_TRUE(answer.ok) << step.what;
        EXPECT_EQ(answer.value.at("selectedServerId"), step.selected) << step.what;
        EXPECT_EQ(selected(), step.selected) << step.what;
    }
}

TEST_F(SubscriptionCommands, RefreshKeepsTheSelectedServerOrChangesNothing)
{
    expect_refused("refresh_subscription", {}, NOTHING_STORED);

    const std::string name = unique("feed");
    import_body("feed", lines({ hy2("Alpha", "a.example.net"), hy2("Beta", "b.example.net") }));
    ASSERT_TRUE(call("select_server", { { "serverId", "server-2" } }).ok);
    const auto url = stored_json().at("subscription_url");

    // The provider reordered its list: Beta is found by name and protocol.
    server().put_file(
        name, lines({ hy2("Beta", "b.example.net"), hy2("Alpha", "a.example.net"), hy2("Gamma", "c.example.net") }));
    const Answer refreshed = call("refresh_subscription");
    ASSERT_TRUE(refreshed.ok) << refreshed;
    EXPECT_EQ(refreshed.value.at("selectedServerId"), "server-1");
    EXPECT_EQ(refreshed.value.at("servers").size(), 3u);
    EXPECT_EQ(stored_json().at("subscription_url"), url);

    // The provider dropped Beta: the refresh refuses and keeps the old list.
    server().put_file(name, lines({ hy2("Alpha", "a.example.net"), hy2("Gamma", "c.example.net") }));
    expect_refused("refresh_subscription", {}, SELECTION_GONE);
    EXPECT_EQ(server().requested("/files/" + name), 3u);

    // A body that fails to parse changes nothing either.
    server().put_file(name, "");
    expect_refused("refresh_subscription", {},
        "В подписке нет поддерживаемых серверов. Нужны VLESS Reality TCP, XHTTP или Hysteria2.");
}

TEST_F(SubscriptionCommands, ImportReplacesADamagedOrUnsupportedStoredFile)
{
    server().put_file(unique("good"), lines({ hy2("Alpha", "a.example.net") }));
    const std::string damaged = "Сохранённая подписка повреждена. Импортируйте её заново.";
    const std::string unsupported = "Сохранённая подписка имеет неподдерживаемый формат. Импортируйте её заново.";
    const std::pair<std::string, std::string> cases[] = {
        { "{not json", damaged },
        { "", damaged },
        { R"({"version":2,"subscription_url":"https://example.net/","selected_server_id":"server-1","servers":[]})",
            unsupported },
        { R"({"version":1,"subscription_url":"https://example.net/","selected_server_id":"server-9","servers":[]})",
            unsupported },
    };
    for (const auto& [bytes, message] : cases) {
        write_stored_bytes(bytes);
        // Refresh and selection cannot work on such a file; import replaces it.
        expect_refused("refresh_subscription", {}, message);
        expect_refused("select_server", { { "serverId", "server-1" } }, message);
        const Answer answer = import("/files/" + unique("good"));
        ASSERT_TRUE(answer.ok) << bytes << ": " << answer;
        EXPECT_EQ(selected(), "server-1") << bytes;
    }
}

TEST_F(SubscriptionCommands, ImportStopsWhenTheStoredFileCannotBeRead)
{
    server().put_file(unique("good"), lines({ hy2("Alpha", "a.example.net") }));
    // A folder where the file should be: reading fails for a reason other
    // than damage, and the import must not paper over it.
    std::filesystem::create_directories(stored_path());
    const Answer answer = import("/files/" + unique("good"));
    EXPECT_FALSE(answer.ok) << answer;
    EXPECT_THAT(answer.message(), StartsWith("Не удалось прочитать подписку: "));
    EXPECT_EQ(server().requested("/files/" + unique("good")), 0u);
}

TEST_F(SubscriptionCommands, SelectServer)
{
    expect_refused("select_server", { { "serverId", "server-1" } }, NOTHING_STORED);

    const Answer imported = import_body("good", lines({ hy2("Alpha", "a.example.net"), hy2("Beta", "b.example.net") }));
    ASSERT_TRUE(imported.ok);

    // Selecting the current server rewrites the file (the unknown key goes,
    // the mode is put back) and answers the same summary.
    auto stored = stored_json();
    stored["note"] = "dropped on the next write";
    write_stored_bytes(stored.dump() + "\n");
    ::chmod(stored_path().c_str(), 0644);
    const Answer same = call("select_server", { { "serverId", "server-1" } });
    ASSERT_TRUE(same.ok) << same;
    EXPECT_EQ(same.value, imported.value);
    EXPECT_FALSE(stored_json().contains("note"));
    struct stat info {};
    ASSERT_EQ(::stat(stored_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const Answer other = call("select_server", { { "serverId", "server-2" } });
    ASSERT_TRUE(other.ok) << other;
    EXPECT_EQ(other.value.at("selectedServerId"), "server-2");
    EXPECT_EQ(selected(), "server-2");

    expect_refused("select_server", { { "serverId", "server-3" } }, "Выбранный сервер не найден в подписке");
    expect_refused("select_server", { { "serverId", "" } }, "Выбранный сервер не найден в подписке");
    expect_refused(
        "select_server", nlohmann::json::object(), platform::argument_error("select_server", "serverId", "string"));
    expect_refused(
        "select_server", { { "serverId", 2 } }, platform::argument_error("select_server", "serverId", "string"));
    expect_refused("import_subscription", nlohmann::json::object(),
        platform::argument_error("import_subscription", "subscriptionUrl", "string"));
}

} // namespace
} // namespace tests
