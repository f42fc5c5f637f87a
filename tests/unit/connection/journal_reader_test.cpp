/*
 * Checks the journal reader at three levels: one JSON line to a record, a block of text to records
 * with the newest first, and a folder with a current and a previous journal file. Small helpers
 * build the lines and flatten records to "event@ts", so that an expected order can be written as
 * plain strings. The folder tests write their files into a temporary directory that belongs to the
 * fixture, so no test sees the files of another.
 */
#include "connection/journal.h"
#include "connection/journal_reader.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace connection {
namespace {

// The extra members go in front of "event", so the caller has to end them with a comma. The
// closing line feed belongs to the record: text after the last line feed counts as torn.
std::string line(std::int64_t ts, std::string_view event, std::string_view extra = "")
{
    return "{" + std::string(extra) + "\"event\":\"" + std::string(event)
        + "\",\"server\":\"Финляндия\",\"ts\":" + std::to_string(ts) + "}\n";
}

// Joins name and time, as in "probe@2", so that one comparison covers the content, the order and
// the number of records.
std::vector<std::string> events(const std::vector<JournalRecord>& records)
{
    std::vector<std::string> names;
    for (const auto& record : records)
        names.push_back(record.event + "@" + std::to_string(record.ts));
    return names;
}

TEST(ParseJournalLine, TakesTheMembersOfTheRightTypeAndSkipsWhatIsNoRecord)
{
    auto full = parse_journal_line(
        R"({"cloudflare":false,"detail":"attempt=2","event":"startup-probe","gstatic":true,"server":"Финляндия","ts":1700000000})");
    ASSERT_TRUE(full);
    EXPECT_EQ(
        *full, (JournalRecord { 1700000000, "startup-probe", "Финляндия", true, false, std::string("attempt=2") }));

    // Members of another type are left out rather than failing the record.
    auto odd = parse_journal_line(R"({"event":"probe","ts":"soon","server":7,"gstatic":"yes","detail":null})");
    // Each wrong type falls back on its own: the text in ts gives 0, the number in server gives
    // UNKNOWN_SERVER, and the remaining members stay empty.
    ASSERT_TRUE(odd);
    EXPECT_EQ(
        *odd, (JournalRecord { 0, "probe", std::string(UNKNOWN_SERVER), std::nullopt, std::nullopt, std::nullopt }));

    // A string in "event" is the one thing a record cannot do without. The list also holds valid
    // JSON that is no object, an object cut off before its brace, and bytes that are not UTF-8.
    for (std::string_view bad :
        { "", "{}", "[1,2]", "\"started\"", R"({"event":5})", R"({"event":"started")", "\xff\xfe" })
        EXPECT_FALSE(parse_journal_line(bad)) << bad;
}

TEST(ParseJournalLine, ForeignBytesBecomeReplacementCharacters)
{
    // The literal is split after \xff because a hexadecimal escape swallows every hexadecimal
    // digit that follows, and "b" is one. In "\xc3(" only the lead byte is replaced: the
    // parenthesis does not continue the sequence and has to survive.
    auto record = parse_journal_line("{\"detail\":\"a\xff"
                                     "b\",\"event\":\"probe\",\"server\":\"\xc3(\",\"ts\":1}");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->detail,
        "a\xEF\xBF\xBD"
        "b");
    EXPECT_EQ(record->server, "\xEF\xBF\xBD(");
}

TEST(RecentRecords, NewestFirstWithoutTheTornTailOrDamagedLines)
{
    struct Case {
        const char* name;
        std::string text;
        std::size_t limit;
        std::vector<std::string> wanted;
    };
    // The limit counts from the end of the text: with three records and a limit of 2, c@3 and b@2
    // remain and the oldest is dropped.
    const std::vector<Case> cases = {
        { "empty", "", 10, {} },
        { "only a torn record", R"({"event":"started","ts":1)", 10, {} },
        { "newest first", line(1, "started") + line(2, "probe") + line(3, "stopped"), 10,
            { "stopped@3", "probe@2", "started@1" } },
        { "a torn last line is not a record", line(1, "started") + line(2, "probe") + R"({"event":"stopp)", 10,
            { "probe@2", "started@1" } },
        { "damaged lines and blank ones are skipped", line(1, "started") + "garbage\n\n" + line(2, "probe"), 10,
            { "probe@2", "started@1" } },
        { "carriage returns are tolerated", "{\"event\":\"started\",\"ts\":1}\r\n", 10, { "started@1" } },
        { "at most the limit, from the end", line(1, "a") + line(2, "b") + line(3, "c"), 2, { "c@3", "b@2" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(events(recent_records(c.text, c.limit)), c.wanted) << c.name;
}

class ReadRecentJournal : public testing::Test {
protected:
    void write(std::string_view name, const std::string& text) const
    {
        // Binary mode writes the line feeds unchanged. The temporary stream closes at the end of
        // the statement, so the text is complete on disk before a reader opens the file.
        std::ofstream(m_dir.path() / name, std::ios::binary) << text;
    }
    // Both ends are included: lines(1, 100, "old") makes 100 records.
    static std::string lines(std::int64_t from, std::int64_t to, std::string_view event)
    {
        std::string text;
        for (std::int64_t ts = from; ts <= to; ++ts)
            text += line(ts, event, R"("cloudflare":true,"detail":"consecutive_failures=1","gstatic":false,)");
        return text;
    }
    tests::TempDir m_dir;
};

TEST_F(ReadRecentJournal, NoJournalAtAllIsNoRecords)
{
    EXPECT_TRUE(read_recent_journal(m_dir.path()).empty());
    // A folder that does not exist counts as an empty journal, just like a folder without the
    // files.
    EXPECT_TRUE(read_recent_journal(m_dir.path() / "missing").empty());
}

TEST_F(ReadRecentJournal, ReadsTheCurrentFileThenTheOlderGeneration)
{
    write(PREVIOUS_JOURNAL_FILE, lines(1, 100, "old"));
    write(JOURNAL_FILE, lines(101, 150, "new") + R"({"event":"to)");
    auto records = read_recent_journal(m_dir.path());
    // The two files hold 50 and 100 whole records, and the torn tail of the current one does not
    // count. The expected 150 equals the limit minus 50 only while the limit is 200, so a new
    // limit needs new numbers here.
    ASSERT_EQ(records.size(), JOURNAL_RECENT_LIMIT - 50);
    EXPECT_EQ(records.front().event + std::to_string(records.front().ts), "new150");
    // Indexes 49 and 50 are the seam: the oldest record of the current file, then the newest of
    // the older generation.
    EXPECT_EQ(records[49].ts, 101);
    EXPECT_EQ(records[50].event + std::to_string(records[50].ts), "old100");
    EXPECT_EQ(records.back().ts, 1);
    for (std::size_t i = 1; i < records.size(); ++i)
        ASSERT_EQ(records[i].ts, records[i - 1].ts - 1) << i;
}

TEST_F(ReadRecentJournal, AFullJournalNeedsNoOlderGeneration)
{
    // Over 1 MiB of records, as just before a rotation, and an older generation beside it.
    std::string big = lines(1, 12000, "probe-failed");
    // Guards the setup: if the records became shorter, the file could fall below the rotation size
    // and the test would no longer cover a full journal.
    ASSERT_GT(big.size(), JOURNAL_ROTATE_BYTES);
    write(JOURNAL_FILE, big);
    write(PREVIOUS_JOURNAL_FILE, lines(1, 10, "old"));
    auto records = read_recent_journal(m_dir.path());
    ASSERT_EQ(records.size(), JOURNAL_RECENT_LIMIT);
    EXPECT_EQ(records.front().ts, 12000);
    // With a limit of L the records run from 12000 down to 12000 - L + 1. A record from the older
    // file, whose times are 1 to 10, would break this.
    EXPECT_EQ(records.back().ts, 12000 - std::int64_t(JOURNAL_RECENT_LIMIT) + 1);
    EXPECT_EQ(records.front().detail, "consecutive_failures=1");
}

TEST_F(ReadRecentJournal, AHugeLineOrAFolderInPlaceOfTheFileIsSkipped)
{
    // Only the record behind the 5 MiB line is expected. The whole record in front of it,
    // started@1, is given up along with that line.
    write(JOURNAL_FILE, line(1, "started") + std::string(5 * 1024 * 1024, 'x') + "\n" + line(3, "stopped"));
    auto records = read_recent_journal(m_dir.path());
    EXPECT_EQ(events(records), (std::vector<std::string> { "stopped@3" }));

    // The file has to go first, since a directory cannot be created under a name that a regular
    // file holds. The folder then must not keep the reader from the older generation.
    std::filesystem::remove(m_dir.path() / JOURNAL_FILE);
    std::filesystem::create_directory(m_dir.path() / JOURNAL_FILE);
    write(PREVIOUS_JOURNAL_FILE, line(7, "old"));
    EXPECT_EQ(events(read_recent_journal(m_dir.path())), (std::vector<std::string> { "old@7" }));
}

} // namespace
} // namespace connection
