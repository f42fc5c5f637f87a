/*
 * Checks the texts exchanged with the system controller against fixed expectations, mostly through
 * tables of input and expected result. Two groups cover what comes in: the controller's response
 * and the ready file with its two process ids. The other two cover what goes out: the quoted
 * command that starts the controller, and the ids, lines and file names of single commands. The
 * tests share no state, and each table row is traced so that a failure names its input.
 */
#include "controller/command_exchange.h"
#include "controller/controller_response.h"
#include "controller/prompt_script.h"
#include "controller/ready_file.h"
#include "support/result_matchers.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace controller {
namespace {

// The first line alone decides the outcome and must be exactly ok or error, with no blanks and in
// lower case. After ok the remaining lines are ignored. After error they become the message, with
// CRLF turned into LF and the final break dropped, so "error\r\nA\r\nB\r\n" gives "A\nB". A
// message that comes out empty, as with "error\n\n", is replaced by the general failure text.
TEST(ControllerResponse, Table)
{
    struct Case {
        const char* text;
        std::optional<const char*> error; // nullopt: success
    };
    const std::vector<Case> cases = {
        { "ok\n", std::nullopt },
        { "ok", std::nullopt },
        { "ok\nstarted utun20\nmore\n", std::nullopt },
        { "ok\r\n", std::nullopt },
        { "ok\r\nignored\r\n", std::nullopt },
        { "OK\n", "Некорректный ответ системного контроллера" },
        { "ok \n", "Некорректный ответ системного контроллера" },
        { " ok\n", "Некорректный ответ системного контроллера" },
        // A carriage return belongs to the break only in front of a line feed.
        { "ok\r", "Некорректный ответ системного контроллера" },
        { "", "Некорректный ответ системного контроллера" },
        { "\n", "Некорректный ответ системного контроллера" },
        { "\nok\n", "Некорректный ответ системного контроллера" },
        { "Error\nx\n", "Некорректный ответ системного контроллера" },
        { "error", "Системный контроллер не выполнил команду" },
        { "error\n", "Системный контроллер не выполнил команду" },
        { "error\r\n", "Системный контроллер не выполнил команду" },
        { "error\n\n", "Системный контроллер не выполнил команду" },
        { "error\nНе удалось поднять utun20\n", "Не удалось поднять utun20" },
        { "error\nпервая строка\nвторая строка\n", "первая строка\nвторая строка" },
        { "error\r\nпервая строка\r\nвторая строка\r\n", "первая строка\nвторая строка" },
        { "error\nпервая\n\nпосле пустой", "первая\n\nпосле пустой" },
        { "error\nlast line without feed", "last line without feed" },
    };
    for (const Case& c : cases) {
        // PrintToString escapes \r and \n, which would otherwise be invisible in the trace
        // although many rows differ in nothing else.
        SCOPED_TRACE(testing::Message() << "response " << testing::PrintToString(std::string(c.text)));
        if (c.error)
            EXPECT_THAT(parse_controller_response(c.text), HasError(*c.error));
        else
            EXPECT_THAT(parse_controller_response(c.text), HasValue());
    }
}

// The whole token has to be decimal digits after at most one plus sign, and leading zeros are
// fine. The value must fit 32 bits: 4294967295 is accepted, while 4294967296 is refused instead of
// wrapping to 0.
TEST(ReadyFile, ProcessIdTable)
{
    struct Case {
        const char* token;
        // Since 0 is a valid result, a refused token is told apart by nullopt and not by a zero.
        std::optional<std::uint32_t> want;
    };
    const std::vector<Case> cases = {
        { "0", 0u }, { "1234", 1234u }, { "+1234", 1234u }, { "0001234", 1234u }, { "4294967295", 4294967295u },
        { "4294967296", std::nullopt }, { "99999999999999999999", std::nullopt }, { "-1", std::nullopt },
        { "+", std::nullopt }, { "++1", std::nullopt }, { "", std::nullopt }, { "12a", std::nullopt },
        { "0x10", std::nullopt }, { "1.0", std::nullopt },
        { "١٢", std::nullopt }, // Arabic-Indic digits are not decimal digits here
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        EXPECT_EQ(parse_process_id(c.token), c.want);
    }
}

// Position gives the ids their meaning: the first is the client's, the second the controller's.
// Blanks, tabs and line breaks separate equally well, and one bad token or a wrong count rejects
// the whole text.
TEST(ReadyFile, ExactlyTwoIdsSeparatedByAnyWhitespace)
{
    struct Case {
        const char* text;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> want;
    };
    const std::vector<Case> cases = {
        { "100 200", std::pair { 100u, 200u } },
        { "100 200\n", std::pair { 100u, 200u } },
        { "  100\t\t200 \r\n", std::pair { 100u, 200u } },
        { "\n100\n200\n", std::pair { 100u, 200u } },
        { "+100 +200", std::pair { 100u, 200u } },
        { "100", std::nullopt },
        { "100 200 300", std::nullopt },
        { "100 abc", std::nullopt },
        { "", std::nullopt },
        { "100 -200", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        std::optional<ReadyFile> got = parse_ready_file(c.text);
        // This has to stop the test on a mismatch, because the lines below read c.want whenever
        // got holds a value.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_EQ(got->client_pid, c.want->first);
            EXPECT_EQ(got->controller_pid, c.want->second);
        }
    }
    // Splitting alone sets no limit of two tokens, and neither the double space nor the final line
    // feed yields an empty one.
    EXPECT_EQ(ready_file_tokens(" 1  2\t3\n"), (std::vector<std::string_view> { "1", "2", "3" }));
}

// The shell form wraps the text in single quotes, where only a single quote needs care: it closes
// the string, adds the quote inside double quotes and reopens, so it's becomes 'it'"'"'s'. The
// AppleScript form uses double quotes and escapes backslashes and double quotes. Empty text still
// yields a pair of quotes, so it stays an argument of its own.
TEST(PromptScript, QuotingLayers)
{
    struct Case {
        const char* text;
        const char* shell;
        const char* applescript;
    };
    const std::vector<Case> cases = {
        { "/Applications/Tovalk VPN.app", "'/Applications/Tovalk VPN.app'", R"("/Applications/Tovalk VPN.app")" },
        { "it's", R"('it'"'"'s')", R"("it's")" },
        { "say \"hi\"", "'say \"hi\"'", R"("say \"hi\"")" },
        { R"(a\b)", R"('a\b')", R"("a\\b")" },
        // The backslash is doubled before quotes are escaped, so \" becomes \\\".
        { R"(\")", R"('\"')", R"("\\\"")" },
        { "", "''", R"("")" },
        { "Тоннель", "'Тоннель'", "\"Тоннель\"" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(shell_quote(c.text), c.shell);
        EXPECT_EQ(applescript_string_literal(c.text), c.applescript);
    }
}

// The order of the layers matters: paths are quoted for the shell first, then the finished command
// is escaped as one AppleScript string. The double quotes that the shell layer added around the
// apostrophe therefore show up as \" in the script, just like those from the data path.
TEST(PromptScript, ServeCommandThroughBothLayers)
{
    std::string command = serve_command("/res/it's/macos-vpn.sh", "/data/\"run\"", 4242);
    EXPECT_EQ(command, R"('/res/it'"'"'s/macos-vpn.sh' serve '/data/"run"' 4242)");
    EXPECT_EQ(administrator_script(command),
        R"(do shell script "'/res/it'\"'\"'s/macos-vpn.sh' serve '/data/\"run\"' 4242" with administrator privileges)");
}

// One id appears in both the command line and the response file name, which ties an answer to its
// command. The second number needs 64 bits. The temporary file name carries only the first number,
// so it is the same for each command with that number.
TEST(CommandExchange, IdsLinesAndFileNames)
{
    std::string id = command_id(4242, 1700000000123456789ull);
    EXPECT_EQ(id, "4242-1700000000123456789");
    EXPECT_EQ(command_line(id, "start"), "4242-1700000000123456789 start\n");
    EXPECT_EQ(response_file_name(id), "macos-controller.response.4242-1700000000123456789");
    EXPECT_EQ(command_temp_file_name(4242), "macos-controller.command.4242");
}

} // namespace
} // namespace controller
