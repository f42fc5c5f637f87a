#include "support/fake_process_tools.h"
#include "support/result_matchers.h"
#include "targets/running_apps.h"

#include <gtest/gtest.h>

#include <csignal>

namespace targets {

void PrintTo(const RunningApp& app, std::ostream* out)
{
    *out << "{" << app.name << ", " << app.path << ", " << app.process_count << "}";
}

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using Call = tests::FakeProcessTools::Call;

// Expected both when id cannot be run and when its output is not one plain number; the message
// does not say which.
constexpr const char* USER_UNKNOWN = "Не удалось определить пользователя";

// The path is a fixed marker and not a file, because Codex processes started from different
// executables are merged into one entry and just their number varies.
RunningApp codex(std::uint32_t processes)
{
    return { "Codex CLI", "process-path://codex", processes };
}
RunningApp process(std::string name, std::string path, std::uint32_t processes = 1)
{
    return { std::move(name), "process-file://" + path, processes };
}

// No lsof lookup happens on this route, so a line showing the bare name codex adds nothing. That
// is why the case with three full Codex paths and the line "13 codex" expects codex(3) and not
// four.
std::vector<RunningApp> catalogue_of(std::string_view listing)
{
    return build_catalogue(count_processes(listing));
}

// The listing as the catalogue reads it: counted, then built and sorted.
struct ListingCase {
    // Shown by PrintTo as the parameter, so a failure names the rule that broke.
    std::string about;
    std::string listing;
    // In catalogue order, since the vectors are compared element by element.
    std::vector<RunningApp> wanted;
};

void PrintTo(const ListingCase& c, std::ostream* out)
{
    *out << c.about;
}

class Listing : public testing::TestWithParam<ListingCase> { };

TEST_P(Listing, GivesTheCatalogue)
{
    // The listing is added to the failure text because the printed parameter holds just the
    // description.
    EXPECT_EQ(catalogue_of(GetParam().listing), GetParam().wanted) << "listing:\n" << GetParam().listing;
}

// In the first case the main process and the one in Frameworks/Helper.app both count for Telegram,
// giving 2, while the paths through PlugIns and Extensions are dropped. Names sort by the bytes of
// their lower-cased form: İa becomes 69 CC 87 61 and ib is 69 62, so ib comes first; a mapping to
// a plain i would reverse them. Among the four equal node names the application leads, then the
// paths go /Users, /opt, /usr, because U is below o and o below u. The id 4294967295 still fits 32
// bits; one more drops the line.
INSTANTIATE_TEST_SUITE_P(Table, Listing,
    testing::Values(
        ListingCase { "two processes of one bundle count once, twice; its plug-ins and extensions not at all",
            "10 /Applications/Telegram.app/Contents/MacOS/Telegram\n"
            "11 /Applications/Telegram.app/Contents/PlugIns/Share.appex/Contents/MacOS/Share\n"
            "12 /Applications/Telegram.app/Contents/Frameworks/Helper.app/Contents/MacOS/Helper\n"
            "13 /Applications/Telegram.app/Contents/Library/Extensions/Widget.appex/Contents/MacOS/Widget\n",
            { { "Telegram", "/Applications/Telegram.app", 2 } } },
        ListingCase { "the bundle ends at the first \".app\"",
            "10 /Applications/Outer.app/Contents/Helpers/Inner.app/Contents/MacOS/Inner\n",
            { { "Outer", "/Applications/Outer.app", 1 } } },
        ListingCase { "the system settings are never listed, nor anything outside an applications folder",
            "10 /System/Applications/System Settings.app/Contents/MacOS/System Settings\n"
            "11 /Applications/System Settings.app/Contents/MacOS/System Settings\n"
            "12 /System/Library/CoreServices/Finder.app/Contents/MacOS/Finder\n"
            "13 /Users/anna/Desktop/Tool.app/Contents/MacOS/Tool\n"
            "14 /Applications/Bare.app/MacOS/Bare\n",
            {} },
        ListingCase { "applications under a user's own applications folder and under /System/Applications are listed",
            "10 /Users/anna/Applications/Zoom.app/Contents/MacOS/zoom.us\n"
            "11 /System/Applications/Utilities/Terminal.app/Contents/MacOS/Terminal\n",
            { { "Terminal", "/System/Applications/Utilities/Terminal.app", 1 },
                { "Zoom", "/Users/anna/Applications/Zoom.app", 1 } } },
        ListingCase { "command-line processes: selectable ones by full path, shells and proxy cores not",
            "10 /usr/local/bin/node\n"
            "11 /usr/local/bin/node\n"
            "12 /bin/zsh\n"
            "13 /Users/anna/bin/xray\n"
            "14 /opt/homebrew/bin/sing-box\n"
            "15 /usr/bin/git\n"
            "16 /usr/bin/ssh\n",
            { process("node", "/usr/local/bin/node", 2), process("ssh", "/usr/bin/ssh") } },
        ListingCase { "spaces inside the path belong to it, the name is its last component",
            "10 /Users/anna/My Tools/run tool  \n", { process("run tool", "/Users/anna/My Tools/run tool") } },
        ListingCase { "a path without a last component gets the fixed name",
            "10 /Users/anna/..\n"
            "11 /usr/local/bin/\n"
            "12 /usr/local/bin/.\n",
            { process("bin", "/usr/local/bin/"), process("bin", "/usr/local/bin/."),
                process("Процесс", "/Users/anna/..") } },
        ListingCase { "no Codex process: no Codex entry; three give one entry of three",
            "10 /usr/local/bin/codex\n"
            "11 /opt/homebrew/bin/codex\n"
            "12 /opt/homebrew/Caskroom/codex/0.46.0/bin/codex-code-mode-host\n"
            "13 codex\n",
            { codex(3) } },
        ListingCase { "names sort case-insensitively, \"arc\" before \"Zoom\"",
            "10 /Applications/Zoom.app/Contents/MacOS/zoom.us\n"
            "11 /Applications/arc.app/Contents/MacOS/arc\n",
            { { "arc", "/Applications/arc.app", 1 }, { "Zoom", "/Applications/Zoom.app", 1 } } },
        ListingCase { "lower-casing covers Cyrillic: \"арбуз\" before \"Ящик\"",
            "10 /Applications/Ящик.app/Contents/MacOS/Ящик\n"
            "11 /Applications/арбуз.app/Contents/MacOS/арбуз\n",
            { { "арбуз", "/Applications/арбуз.app", 1 }, { "Ящик", "/Applications/Ящик.app", 1 } } },
        ListingCase { "lower-casing is the full one: \"İa\" becomes \"i\" + U+0307 + \"a\" and sorts after \"ib\"",
            "10 /Applications/İa.app/Contents/MacOS/x\n"
            "11 /Applications/ib.app/Contents/MacOS/x\n",
            { { "ib", "/Applications/ib.app", 1 }, { "İa", "/Applications/İa.app", 1 } } },
        ListingCase { "equal lower-cased names keep applications, then processes, each in byte order of path",
            "10 /usr/local/bin/node\n"
            "11 /opt/homebrew/bin/node\n"
            "12 /Applications/Node.app/Contents/MacOS/node\n"
            "13 /Users/anna/bin/NODE\n",
            { { "Node", "/Applications/Node.app", 1 }, process("NODE", "/Users/anna/bin/NODE"),
                process("node", "/opt/homebrew/bin/node"), process("node", "/usr/local/bin/node") } },
        ListingCase { "process ids: a plus sign and the whole 32-bit range; no sign, no overflow, no letters",
            "+10 /Users/anna/bin/a\n"
            "4294967295 /Users/anna/bin/b\n"
            "4294967296 /Users/anna/bin/c\n"
            "-1 /Users/anna/bin/d\n"
            "+ /Users/anna/bin/e\n"
            "++1 /Users/anna/bin/f\n"
            "12a /Users/anna/bin/g\n"
            "0x1 /Users/anna/bin/h\n"
            "/Users/anna/bin/i\n"
            "00012 /Users/anna/bin/j\n",
            { process("a", "/Users/anna/bin/a"), process("b", "/Users/anna/bin/b"),
                process("j", "/Users/anna/bin/j") } },
        ListingCase { "Unicode white space separates and trims; carriage returns and blank lines do no harm",
            "\xC2\xA0 10\xE2\x80\x83/usr/bin/ssh\xE3\x80\x80\r\n"
            "\r\n"
            "\n"
            "\t11\t/usr/bin/ssh\r\n",
            { process("ssh", "/usr/bin/ssh", 2) } },
        ListingCase { "a line without a path and an empty listing give nothing", "10\n   \n12 \n", {} }));

TEST(RunningAppJson, KeepsTheMembersInThePagesOrder)
{
    RunningApp app { "Яндекс Музыка", "/Applications/Яндекс Музыка.app", 4 };
    EXPECT_EQ(
        app.to_json().dump(), R"({"name":"Яндекс Музыка","path":"/Applications/Яндекс Музыка.app","processCount":4})");
}

struct CodexIdsCase {
    std::string listing;
    // In the order of the lines, not sorted: 1401 followed by 1400 stays that way.
    std::vector<std::uint32_t> wanted;
};

void PrintTo(const CodexIdsCase& c, std::ostream* out)
{
    *out << '"' << c.listing << '"';
}

class CodexIds : public testing::TestWithParam<CodexIdsCase> { };

// These are the ids that need an lsof lookup. A line with a full Codex path must give none,
// because the listing alone already counts it and a lookup would count the same process again.
TEST_P(CodexIds, AreTheLinesShowingOnlyTheShortName)
{
    EXPECT_EQ(codex_process_ids(GetParam().listing), GetParam().wanted);
}

// The name ends at white space, so "codex app-server" still matches, while codex2 and Codex do
// not. Ids follow the same rules as in the catalogue: a plus sign is accepted, and letters or a
// value of 4294967296 drop the line without disturbing its neighbours.
INSTANTIATE_TEST_SUITE_P(Table, CodexIds,
    testing::Values(CodexIdsCase { "", {} }, CodexIdsCase { "1400 codex\n", { 1400 } },
        CodexIdsCase { "  +1400\tcodex\r\n", { 1400 } }, CodexIdsCase { "1400 codex app-server\n", { 1400 } },
        CodexIdsCase { "1401 codex\n12 /usr/bin/ssh\n1400 codex", { 1401, 1400 } },
        CodexIdsCase { "1400 /usr/local/bin/codex\n1401 Codex\n1402 codex2\nabc codex\n4294967296 codex\ncodex", {} }));

struct LsofCase {
    std::string about;
    std::string output;
    // Empty when no name line holds a supported Codex path, which is an ordinary answer and not an
    // error.
    std::optional<std::string> wanted;
};

void PrintTo(const LsofCase& c, std::ostream* out)
{
    *out << c.about;
}

class CodexExecutable : public testing::TestWithParam<LsofCase> { };

// In lsof field output the first character of a line tells its kind, and n marks a name. The
// letter is cut off, and the rest must be a supported Codex path exactly as it stands.
TEST_P(CodexExecutable, IsTheFirstSupportedNameLine)
{
    EXPECT_EQ(codex_executable(GetParam().output), GetParam().wanted);
}

// In the untrimmed case both lines fail for different reasons: the first name keeps its trailing
// space and so is no supported path, and the second line begins with a space, so it is not a name
// line at all. The case with stray bytes shows that lsof text, unlike ps text, is not refused as a
// whole for invalid UTF-8.
INSTANTIATE_TEST_SUITE_P(Table, CodexExecutable,
    testing::Values(LsofCase { "as recorded", tests::FakeProcessTools::recorded("lsof-codex.txt"),
                        "/opt/homebrew/Caskroom/codex/0.46.0/bin/codex" },
        LsofCase { "names that are not Codex are passed over, the first Codex wins",
            "p1\nftxt\nn/usr/lib/dyld\nn/usr/local/bin/codex\nn/opt/homebrew/bin/codex\n", "/usr/local/bin/codex" },
        LsofCase { "a carriage return before the line feed is not part of the name",
            "p1\r\nn/opt/homebrew/bin/codex\r\n", "/opt/homebrew/bin/codex" },
        LsofCase { "the last line needs no line feed", "p1\nn/opt/homebrew/bin/codex", "/opt/homebrew/bin/codex" },
        LsofCase { "a name is not trimmed", "n/opt/homebrew/bin/codex \n n/usr/local/bin/codex\n", std::nullopt },
        LsofCase { "bytes that are not UTF-8 elsewhere do no harm", "p1\nn/Users/\xFF\xFE/lib\nn/usr/local/bin/codex\n",
            "/usr/local/bin/codex" },
        LsofCase { "no name line", "p1\nftxt\n", std::nullopt }, LsofCase { "nothing", "", std::nullopt }));

// The whole listing, through the fake programs.
class ListRunningApps : public testing::Test {
protected:
    // Unless a test scripts them otherwise, id answers 501 and ps succeeds with nothing to list;
    // the tests below rely on both. The fixture is built anew for each test, so scripted answers
    // do not carry over.
    tests::FakeProcessTools m_fakes;

    platform::Tools tools() const { return m_fakes.tools(); }

    // The user is passed on as text. The empty titles after pid= and comm= suppress the header
    // line, which leaves just process lines to parse.
    static Call ps_call(std::string user) { return { "ps", { "-U", std::move(user), "-o", "pid=,comm=" } }; }
    // Without -a, lsof would join the two selections by "or" and list far more than the program
    // files of this one process.
    static Call lsof_call(std::string process)
    {
        return { "lsof", { "-a", "-p", std::move(process), "-d", "txt", "-Fn" } };
    }
};

TEST_F(ListRunningApps, RecordedListingWithItsArguments)
{
    m_fakes.print("ps", tests::FakeProcessTools::recorded("ps-user.txt"));
    m_fakes.print("lsof", tests::FakeProcessTools::recorded("lsof-codex.txt"));

    // There is one lookup, for 1400, so the other process in codex(2) was recognised by its full
    // path in the listing. Upper and lower case mix in the order because sorting uses lower-cased
    // names: Safari, ssh, Telegram.
    EXPECT_THAT(list_running_apps(tools()),
        HasValueThat(ElementsAre(codex(2), RunningApp { "Google Chrome", "/Applications/Google Chrome.app", 3 },
            process("node", "/opt/homebrew/bin/node"), process("node", "/usr/local/bin/node"),
            RunningApp { "Safari", "/Applications/Safari.app", 1 }, process("ssh", "/usr/bin/ssh"),
            RunningApp { "Telegram", "/Applications/Telegram.app", 1 },
            RunningApp { "Terminal", "/System/Applications/Utilities/Terminal.app", 1 },
            RunningApp { "Zoom", "/Users/anna/Applications/Zoom.app", 1 },
            RunningApp { "Яндекс Музыка", "/Applications/Яндекс Музыка.app", 1 })));
    // The order is part of the check: ps needs the answer of id, and the lookups need the listing.
    EXPECT_THAT(m_fakes.calls(), ElementsAre(Call { "id", { "-u" } }, ps_call("501"), lsof_call("1400")));
}

TEST_F(ListRunningApps, UserIdIsTrimmedAndItsExitStatusIgnored)
{
    // The leading zero must survive: the trimmed text goes to ps as 0501 and is not converted to a
    // number and back.
    m_fakes.print("id", " \t0501 \r\n");
    m_fakes.exit_with("id", 1);
    m_fakes.print("ps", "10 /usr/bin/ssh\n");

    EXPECT_THAT(list_running_apps(tools()), HasValueThat(ElementsAre(process("ssh", "/usr/bin/ssh"))));
    EXPECT_THAT(m_fakes.calls(), ElementsAre(Call { "id", { "-u" } }, ps_call("0501")));
}

TEST_F(ListRunningApps, UserThatCannotBeDeterminedStopsBeforePs)
{
    struct Case {
        std::string about;
        std::optional<std::string> output; // nullopt: id is not there
    };
    for (const auto& c : std::vector<Case> {
             { "id missing", std::nullopt },
             { "empty", "" },
             { "only white space", " \n" },
             { "a name", "anna\n" },
             { "a sign", "-501\n" },
             { "two numbers", "501 20\n" },
             { "digits that are not ASCII", "\xD9\xA5\xD9\xA0\xD9\xA1\n" },
             { "bytes that are not UTF-8", "501\xFF\n" },
         }) {
        tests::FakeProcessTools fakes;
        if (c.output)
            fakes.print("id", *c.output);
        else
            fakes.remove("id");
        EXPECT_THAT(list_running_apps(fakes.tools()), HasError(USER_UNKNOWN)) << c.about;
        const auto calls = fakes.calls();
        EXPECT_TRUE(std::ranges::none_of(calls, [](const Call& call) { return call.tool == "ps"; })) << c.about;
    }
}

TEST_F(ListRunningApps, PsThatCannotBeStarted)
{
    m_fakes.remove("ps");
    // The part after the colon is the system's own text for ENOENT.
    EXPECT_THAT(
        list_running_apps(tools()), HasError("Не удалось прочитать список процессов: No such file or directory"));
}

// The printed line would parse well, but a listing from a failed ps may be incomplete, so the
// ending is checked before the text is used.
TEST_F(ListRunningApps, PsEndingBadlyIsReportedWhateverItPrinted)
{
    m_fakes.print("ps", "10 /usr/bin/ssh\n");
    m_fakes.exit_with("ps", 1);
    EXPECT_THAT(list_running_apps(tools()), HasError("ps завершился с кодом 1"));

    m_fakes.exit_with("ps", 255);
    EXPECT_THAT(list_running_apps(tools()), HasError("ps завершился с кодом 255"));

    // A process killed by a signal has no exit code, so "signal 9" takes the place of the number
    // in the same message.
    m_fakes.end_by_signal("ps", SIGKILL);
    EXPECT_THAT(list_running_apps(tools()), HasError("ps завершился с кодом signal 9"));
}

TEST_F(ListRunningApps, PsTextThatIsNotUtf8)
{
    // A Latin-1 "é" (0xE9) in a path, then a valid line with a Codex process
    // that must not be looked up: the listing is refused as a whole.
    m_fakes.print("ps", "10 /usr/bin/ssh\n11 /Users/ren\xE9/bin/tool\n12 codex\n");
    // The offset counts from zero over the whole output: the first line takes 16 bytes with its
    // line feed, "11 /Users/ren" takes 13 more, and so the bad byte is at 29.
    EXPECT_THAT(
        list_running_apps(tools()), HasError("ps вернул некорректный текст: invalid UTF-8 sequence at byte 29"));
    // The list ends with ps: no lsof call was made for process 12.
    EXPECT_THAT(m_fakes.calls(), ElementsAre(Call { "id", { "-u" } }, ps_call("501")));
}

TEST_F(ListRunningApps, EachCodexProcessIsLookedUpAndFailedLookupsCostOnlyThatProcess)
{
    // The line with +1401 leads to a lookup for 1401, since the id is parsed and written out again
    // without its sign. Process 1405 shows its full path and needs no lookup.
    m_fakes.print("ps", "1400 codex\n+1401 codex\n1402 codex\n1403 codex\n1404 codex\n1405 /usr/local/bin/codex\n");
    // A name with a process id scripts the lsof answer for that process alone, which lets each
    // lookup end differently.
    m_fakes.print("lsof-1400", "p1400\nftxt\nn/opt/homebrew/bin/codex\n");
    m_fakes.print("lsof-1401", "p1401\nftxt\nn/opt/homebrew/Caskroom/codex/1.0/bin/codex\n");
    // Found, but lsof failed: not counted.
    m_fakes.print("lsof-1402", "p1402\nftxt\nn/opt/homebrew/bin/codex\n");
    m_fakes.exit_with("lsof-1402", 1);
    // Some other program that calls itself codex.
    m_fakes.print("lsof-1403", "p1403\nftxt\nn/Users/anna/bin/codex\n");
    // Nothing at all.
    m_fakes.exit_with("lsof-1404", 1);

    // The three are 1400 and 1401 through their lookups and 1405 through its path.
    EXPECT_THAT(list_running_apps(tools()), HasValueThat(ElementsAre(codex(3))));
    EXPECT_THAT(m_fakes.calls(),
        ElementsAre(Call { "id", { "-u" } }, ps_call("501"), lsof_call("1400"), lsof_call("1401"), lsof_call("1402"),
            lsof_call("1403"), lsof_call("1404")));
}

// The single codex line has no full path to fall back on, so its entry disappears, while curl
// stays and the call still succeeds.
TEST_F(ListRunningApps, MissingLsofOnlyCostsTheCodexEntry)
{
    m_fakes.remove("lsof");
    m_fakes.print("ps", "1400 codex\n10 /usr/bin/curl\n");
    EXPECT_THAT(list_running_apps(tools()), HasValueThat(ElementsAre(process("curl", "/usr/bin/curl"))));
}

// An empty listing from a ps that ended well is a value, not an error.
TEST_F(ListRunningApps, NothingRunningIsAnEmptyList)
{
    EXPECT_THAT(list_running_apps(tools()), HasValueThat(IsEmpty()));
}

} // namespace
} // namespace targets
