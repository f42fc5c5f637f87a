#include "base/system_error.h"
#include "subscription/store.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace subscription {
namespace {

using testing::Eq;
using testing::Optional;

// Two kinds of refusal are kept apart. This one is for text that does not parse or has a missing
// or wrongly typed field; the next is for a well-formed record that is not accepted, such as
// version 2, an empty server list or a selected id that is not in the list.
constexpr const char* DAMAGED = "Сохранённая подписка повреждена. Импортируйте её заново.";
constexpr const char* UNSUPPORTED = "Сохранённая подписка имеет неподдерживаемый формат. Импортируйте её заново.";

// The nested pairs become JSON objects because each inner list is a string followed by a value.
// The order written here does not matter, as the object sorts its keys when dumped.
nlohmann::json vless_outbound(std::string server, int port)
{
    return {
        { "type", "vless" },
        { "tag", "selected-app-vpn" },
        { "server", std::move(server) },
        { "server_port", port },
        { "uuid", "b831381d-6324-4d53-ad4f-8cda48b30811" },
        { "tls", { { "enabled", true }, { "server_name", "example.com" } } },
    };
}

// The position counts from 1 and goes straight into the id, so position 2 gives server-2.
StoredServer server(int position, std::string name, std::string protocol, std::string host, int port)
{
    return { "server-" + std::to_string(position), std::move(name), std::move(protocol),
        vless_outbound(std::move(host), port) };
}

// The second server is selected and the skipped count is not zero, so code that falls back to the
// first server or to a default count gives a visibly different result.
StoredSubscription sample()
{
    StoredSubscription subscription;
    subscription.subscription_url = "https://sub.example.com/s/abc";
    subscription.skipped_servers = 2;
    subscription.selected_server_id = "server-2";
    subscription.servers = {
        server(1, "Нидерланды", "VLESS Reality", "nl.example.com", 443),
        server(2, "Германия", "VLESS Reality", "de.example.com", 8443),
    };
    return subscription;
}

// Binary mode keeps the bytes as they are, and the empty braces stand for the end-of-stream
// iterator. A file that cannot be opened gives an empty string.
std::string file_text(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(file), {} };
}

// The stream is a temporary, so the file is flushed and closed by the end of the statement and the
// caller can change its mode or read it at once. Existing content is replaced; the folder must
// already exist.
void put_file(const std::filesystem::path& path, std::string_view text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The mask drops the file type and keeps the permission bits together with setuid, setgid and
// sticky. If stat fails, the failure is recorded and the zeroed struct gives mode 0.
mode_t mode_of(const std::filesystem::path& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(StoredFormat, IsCompactOrderedAndEndsWithOneLineFeed)
{
    StoredSubscription subscription;
    subscription.subscription_url = "https://sub.example.com/x";
    subscription.selected_server_id = "server-1";
    subscription.servers = { server(1, "Сервер \"1\"", "VLESS Reality", "a.example", 443) };

    EXPECT_EQ(serialize_stored(subscription),
        R"({"version":1,"subscription_url":"https://sub.example.com/x","skipped_servers":0,)"
        R"("selected_server_id":"server-1","servers":[{"id":"server-1","name":"Сервер \"1\"",)"
        R"("protocol":"VLESS Reality","outbound":{"server":"a.example","server_port":443,"tag":"selected-app-vpn",)"
        R"("tls":{"enabled":true,"server_name":"example.com"},"type":"vless",)"
        R"("uuid":"b831381d-6324-4d53-ad4f-8cda48b30811"}}]})"
        "\n");
}

// Compares whole records, so a field that is lost or altered on the way through text shows up here
// if the record's equality covers it.
TEST(StoredFormat, RoundTrips)
{
    auto subscription = sample();
    EXPECT_THAT(parse_stored(serialize_stored(subscription)), HasValueThat(Eq(subscription)));
}

struct ReadCase {
    const char* name;
    std::string text;
    const char* error; // nullptr: reads fine
};

// Takes the remaining members without braces and puts them after a list holding the single server
// server-1. With "version":1 the result is {"servers":[...],"version":1}, so these rows also show
// that the version need not come first in the file.
std::string with_top(std::string_view members)
{
    return std::string(
               R"({"servers":[{"id":"server-1","name":"A","protocol":"Hysteria2","outbound":{"type":"hysteria2"}}],)")
        + std::string(members) + "}";
}

TEST(ReadStored, ValidatesTheRecord)
{
    const std::vector<ReadCase> cases = {
        { "complete",
            with_top(R"("version":1,"subscription_url":"u","skipped_servers":4,"selected_server_id":"server-1")"),
            nullptr },
        { "skipped count absent", with_top(R"("version":1,"subscription_url":"u","selected_server_id":"server-1")"),
            nullptr },
        { "unknown keys", with_top(R"("version":1,"subscription_url":"u","selected_server_id":"server-1","extra":[1])"),
            nullptr },
        { "version 2", with_top(R"("version":2,"subscription_url":"u","selected_server_id":"server-1")"), UNSUPPORTED },
        { "version 0", with_top(R"("version":0,"subscription_url":"u","selected_server_id":"server-1")"), UNSUPPORTED },
        { "selected id not listed", with_top(R"("version":1,"subscription_url":"u","selected_server_id":"server-9")"),
            UNSUPPORTED },
        { "empty list", R"({"version":1,"subscription_url":"u","selected_server_id":"server-1","servers":[]})",
            UNSUPPORTED },
        { "version beyond 8 bits", with_top(R"("version":257,"subscription_url":"u","selected_server_id":"server-1")"),
            DAMAGED },
        { "negative version", with_top(R"("version":-1,"subscription_url":"u","selected_server_id":"server-1")"),
            DAMAGED },
        { "version as text", with_top(R"("version":"1","subscription_url":"u","selected_server_id":"server-1")"),
            DAMAGED },
        { "version with a fraction",
            with_top(R"("version":1.5,"subscription_url":"u","selected_server_id":"server-1")"), DAMAGED },
        { "missing url", with_top(R"("version":1,"selected_server_id":"server-1")"), DAMAGED },
        { "skipped count null",
            with_top(R"("version":1,"subscription_url":"u","skipped_servers":null,"selected_server_id":"server-1")"),
            DAMAGED },
        { "skipped count negative",
            with_top(R"("version":1,"subscription_url":"u","skipped_servers":-3,"selected_server_id":"server-1")"),
            DAMAGED },
        { "server without outbound",
            R"({"version":1,"subscription_url":"u","selected_server_id":"server-1","servers":[{"id":"server-1","name":"A","protocol":"P"}]})",
            DAMAGED },
        { "outbound not an object",
            R"({"version":1,"subscription_url":"u","selected_server_id":"server-1","servers":[{"id":"server-1","name":"A","protocol":"P","outbound":[]}]})",
            DAMAGED },
        { "servers not a list", R"({"version":1,"subscription_url":"u","selected_server_id":"server-1","servers":{}})",
            DAMAGED },
        { "top level a list", "[]", DAMAGED },
        { "truncated", serialize_stored(sample()).substr(0, 60), DAMAGED },
        { "not JSON", "version=1\n", DAMAGED },
        { "empty", "", DAMAGED },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ": " << c.text);
        auto got = parse_stored(c.text);
        // The kind is what an import decides by: both replace the file.
        const auto kind = std::string_view(c.error ? c.error : "") == DAMAGED ? base::ErrorKind::damaged
                                                                              : base::ErrorKind::unsupported;
        if (c.error)
            EXPECT_THAT(got, HasErrorOfKind(kind, c.error));
        else
            EXPECT_THAT(got, HasValue());
    }
}

// Reading keeps only the known fields, and writing builds the text from those fields alone. A key
// added by another program is therefore lost on the first rewrite.
TEST(ReadStored, MissingSkippedCountReadsAsZeroAndUnknownKeysAreDroppedOnWrite)
{
    tests::TempDir dir;
    auto path = dir.path() / "subscription.json";
    put_file(path, with_top(R"("version":1,"subscription_url":"u","selected_server_id":"server-1","later":true)"));

    auto stored = read_stored_file(path);
    ASSERT_THAT(stored, HasValueThat(Optional(testing::Field(&StoredSubscription::skipped_servers, 0u))));
    // The first star opens the result and the second the optional inside it; the assertion above
    // has already shown that both hold a value.
    ASSERT_THAT(write_stored_file(path, **stored), HasValue());
    EXPECT_EQ(file_text(path).find("later"), std::string::npos) << file_text(path);
}

// An absent file is a success with an empty optional, so callers can tell "nothing stored yet"
// from a read that failed.
TEST(ReadStored, MissingFileMeansNothingStored)
{
    tests::TempDir dir;
    EXPECT_THAT(read_stored_file(dir.path() / "subscription.json"), HasValueThat(Eq(std::nullopt)));
}

TEST(ReadStored, OtherReadFailuresCarryTheSystemText)
{
    tests::TempDir dir;
    auto path = dir.path() / "subscription.json";
    std::filesystem::create_directory(path);
    auto got = read_stored_file(path);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().message.starts_with("Не удалось прочитать подписку: ")) << got.error();
    // Not a damaged file: an import must report this rather than replace it.
    EXPECT_EQ(got.error().kind, base::ErrorKind::system) << got.error();
    EXPECT_EQ(got.error().detail, base::system_error_text(EISDIR)) << got.error();
}

// The first write creates the missing folders and the file. The modes are then loosened and the
// second write has to bring them back to 0700 and 0600, so protection cannot depend on the folder
// or file being new.
TEST(WriteStored, ProtectsFolderAndFileWhateverTheirModesWere)
{
    tests::TempDir dir;
    auto folder = dir.path() / "data" / "com.zorvan.vpn";
    auto path = folder / "subscription.json";
    ASSERT_THAT(write_stored_file(path, sample()), HasValue());
    ::chmod(folder.c_str(), 0755);
    ::chmod(path.c_str(), 0644);
    // A temporary file left by a crashed earlier write with a loose mode.
    auto leftover = folder / ("subscription." + std::to_string(::getpid()) + ".tmp");
    // The name holds this process's id, so it is the very name the next write uses for its
    // temporary file. Reusing that file with its 0666 mode would carry the loose mode over to the
    // record.
    put_file(leftover, "junk");
    ::chmod(leftover.c_str(), 0666);

    auto changed = sample();
    // A changed selection makes the two records differ, so the text comparison below proves that
    // the second write reached the file.
    changed.selected_server_id = "server-1";
    ASSERT_THAT(write_stored_file(path, changed), HasValue());

    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_EQ(file_text(path), serialize_stored(changed));
    EXPECT_THAT(read_stored_file(path), HasValueThat(Optional(Eq(changed))));
}

TEST(WriteStored, FailureLeavesThePreviousFileUntouched)
{
    tests::TempDir dir;
    auto path = dir.path() / "subscription.json";
    ASSERT_THAT(write_stored_file(path, sample()), HasValue());
    auto before = file_text(path);
    // The temporary file's name is taken by a folder, so it cannot be created.
    std::filesystem::create_directory(dir.path() / ("subscription." + std::to_string(::getpid()) + ".tmp"));

    auto changed = sample();
    changed.subscription_url = "https://other.example/";
    auto got = write_stored_file(path, changed);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().message.starts_with("Не удалось создать файл подписки: ")) << got.error();
    EXPECT_EQ(file_text(path), before);
}

// A bare file name has an empty parent path, which leaves no folder to create or protect.
TEST(WriteStored, PathWithoutFolderIsRefused)
{
    EXPECT_THAT(write_stored_file("subscription.json", sample()), HasError("Некорректный каталог подписки"));
}

TEST(ReplacePrivateFile, ReportsTheSystemError)
{
    tests::TempDir dir;
    auto got = replace_private_file(dir.path() / "absent.tmp", dir.path() / "subscription.json");
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().message.starts_with("Не удалось активировать подписку: ")) << got.error();
}

// An id that matches no server gives an empty optional; there is no fallback to the first server
// here.
TEST(SelectedServer, FindsTheSelectedId)
{
    auto subscription = sample();
    EXPECT_THAT(selected_server(subscription), Optional(Eq(subscription.servers[1])));
    subscription.selected_server_id = "server-7";
    EXPECT_EQ(selected_server(subscription), std::nullopt);
}

// One refresh: the new list, the server selected before it if there was one, and whether that
// server must be found again. The expected result is either the new id or the error text.
struct CarryCase {
    const char* name;
    std::vector<StoredServer> servers;
    std::optional<StoredServer> previous;
    PreviousServer required;
    base::Result<std::string> want;
};

TEST(RefreshedSelection, CarriesTheSelectionOverByContent)
{
    const auto previous = server(3, "Германия", "VLESS Reality", "de.example.com", 8443);
    auto without_port = previous;
    without_port.outbound.erase("server_port");
    auto moved = server(1, "Франкфурт", "VLESS Reality", "de.example.com", 8443);
    auto moved_no_port = moved;
    moved_no_port.outbound.erase("server_port");
    const std::string missing = "В обновлённой подписке нет выбранного сервера. Сохранённая подписка не изменена.";

    const std::vector<CarryCase> cases = {
        { "no previous server: first", { server(1, "A", "Hysteria2", "a", 1), server(2, "B", "Hysteria2", "b", 2) },
            std::nullopt, PreviousServer::Required, "server-1" },
        { "name and protocol", { server(1, "A", "Hysteria2", "a", 1), server(2, "Германия", "VLESS Reality", "x", 9) },
            previous, PreviousServer::Required, "server-2" },
        { "renamed: protocol, address and port", { server(1, "A", "Hysteria2", "de.example.com", 8443), moved },
            previous, PreviousServer::Required, "server-1" },
        { "name and protocol beat address", { moved, server(2, "Германия", "VLESS Reality", "x", 9) }, previous,
            PreviousServer::Required, "server-2" },
        { "first of equal names wins",
            { server(1, "Германия", "VLESS Reality", "x", 1), server(2, "Германия", "VLESS Reality", "y", 2) },
            previous, PreviousServer::Required, "server-1" },
        { "same name, other protocol does not count", { server(1, "Германия", "Hysteria2", "q", 1) }, previous,
            PreviousServer::Required, base::fail(base::ErrorKind::not_found, missing) },
        { "port differs", { server(1, "B", "VLESS Reality", "de.example.com", 443) }, previous,
            PreviousServer::Required, base::fail(base::ErrorKind::not_found, missing) },
        { "port absent on one side", { moved_no_port }, previous, PreviousServer::Required,
            base::fail(base::ErrorKind::not_found, missing) },
        { "port absent on both sides", { moved_no_port }, without_port, PreviousServer::Required, "server-1" },
        { "import falls back to the first",
            { server(1, "A", "Hysteria2", "a", 1), server(2, "B", "Hysteria2", "b", 2) }, previous,
            PreviousServer::Optional, "server-1" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refreshed_selection(c.servers, c.previous, c.required), c.want);
    }
}

// The summary leaves out the subscription URL and the outbounds, so a page that receives it sees
// only id, name and protocol for a server. With nothing stored the selected id is null, not an
// empty string.
TEST(Summary, SerialisesInThePagesOrder)
{
    EXPECT_EQ(empty_summary().to_json().dump(),
        R"({"configured":false,"skippedServers":0,"servers":[],"selectedServerId":null})");
    EXPECT_EQ(summary(sample()).to_json().dump(-1, ' ', false),
        R"({"configured":true,"skippedServers":2,"servers":[{"id":"server-1","name":"Нидерланды","protocol":"VLESS Reality"},)"
        R"({"id":"server-2","name":"Германия","protocol":"VLESS Reality"}],"selectedServerId":"server-2"})");
}

} // namespace
} // namespace subscription
