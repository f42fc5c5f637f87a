/*
 * Checks how errors are built and how they travel through functions that return a Result. One
 * table compares the helpers that make failures with the exact kind, message and detail expected.
 * Another runs small functions using TRY, once succeeding and once failing, with a counter showing
 * whether execution went past the failure. The last test covers conversion from std::expected.
 */
#include "base/result.h"
#include "base/system_error.h"
#include "base/unique_fd.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

// Named, not anonymous: the test sources of one program are compiled as one unit.
namespace result_test {

using base::Error;
using base::ErrorKind;
using base::Result;

// The failing side of a Result, whichever helper made it.
Error error_of(std::unexpected<Error> failed)
{
    // Moving first selects the rvalue overload of error(), so the strings are moved out instead of
    // copied.
    return std::move(failed).error();
}

TEST(Result, FailWithBuildsMessageDetailAndKind)
{
    // The three causes differ in their detail: here it equals the message, in the next it is only
    // the tail of the message, and in the last it is empty.
    const Error system_cause { ErrorKind::not_found, "No such file or directory", "No such file or directory" };
    const Error user_cause { ErrorKind::system, "Не удалось прочитать подписку: Input/output error",
        "Input/output error" };
    const Error bare_cause { ErrorKind::not_found, "HOME не задан", "" };
    struct Case {
        const char* name;
        Error got;
        Error want;
    };
    // The rule behind the rows with a cause: fail_with joins its text and the cause's message with
    // ": ", while fail_because uses its text alone. The detail is the cause's detail, or its
    // message if the detail is empty. With `bare_cause` the detail therefore becomes "HOME не
    // задан". The cause's kind is kept unless the caller names one.
    const std::vector<Case> cases = {
        { "system text", error_of(base::fail_with("Не удалось открыть файл", "Permission denied")),
            { ErrorKind::system, "Не удалось открыть файл: Permission denied", "Permission denied" } },
        { "library text of a named kind",
            error_of(base::fail_with(ErrorKind::damaged, "Не удалось прочитать профиль", "неверный JSON (байт 3)")),
            { ErrorKind::damaged, "Не удалось прочитать профиль: неверный JSON (байт 3)", "неверный JSON (байт 3)" } },
        { "a base/ cause keeps its kind and its text as detail",
            error_of(base::fail_with("Не удалось найти ядро VPN", system_cause)),
            { ErrorKind::not_found, "Не удалось найти ядро VPN: No such file or directory",
                "No such file or directory" } },
        { "a wrapped cause passes on its own detail, not its message",
            error_of(base::fail_with("Не удалось обновить подписку", user_cause)),
            { ErrorKind::system, "Не удалось обновить подписку: Не удалось прочитать подписку: Input/output error",
                "Input/output error" } },
        { "a cause without detail gives its message as detail",
            error_of(base::fail_with("Не удалось найти каталог данных приложения", bare_cause)),
            { ErrorKind::not_found, "Не удалось найти каталог данных приложения: HOME не задан", "HOME не задан" } },
        { "the caller may name another kind",
            error_of(base::fail_with(ErrorKind::internal, "Не удалось подготовить проверку", bare_cause)),
            { ErrorKind::internal, "Не удалось подготовить проверку: HOME не задан", "HOME не задан" } },
        { "a message of our own keeps a wrapped cause's detail",
            error_of(base::fail_because(ErrorKind::system, "Не удалось запустить проверку", user_cause)),
            { ErrorKind::system, "Не удалось запустить проверку", "Input/output error" } },
        { "a message of our own keeps a bare cause's message as detail",
            error_of(base::fail_because(ErrorKind::not_found, "Не найден модуль проверки", bare_cause)),
            { ErrorKind::not_found, "Не найден модуль проверки", "HOME не задан" } },
        { "fail keeps what it is given", error_of(base::fail(ErrorKind::busy, "Проверка уже идёт")),
            { ErrorKind::busy, "Проверка уже идёт", "" } },
        { "fail_raw makes the text both message and detail",
            error_of(base::fail_raw(ErrorKind::damaged, "unexpected end of archive")),
            { ErrorKind::damaged, "unexpected end of archive", "unexpected end of archive" } },
        { "a missing file is not_found", error_of(base::fail_errno(ENOENT)),
            { ErrorKind::not_found, base::system_error_text(ENOENT), base::system_error_text(ENOENT) } },
        { "another errno is system", error_of(base::fail_errno(EACCES)),
            { ErrorKind::system, base::system_error_text(EACCES), base::system_error_text(EACCES) } },
        { "a missing path from std::filesystem is not_found",
            error_of(base::fail_error_code(std::make_error_code(std::errc::no_such_file_or_directory))),
            { ErrorKind::not_found, base::system_error_text(ENOENT), base::system_error_text(ENOENT) } },
        { "another std::filesystem error is system",
            error_of(base::fail_error_code(std::make_error_code(std::errc::io_error))),
            { ErrorKind::system, base::system_error_text(EIO), base::system_error_text(EIO) } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.name;
}

// Counts the steps reached after a TRY. A count still at zero after a failing run proves that TRY
// returned from the function at once.
struct Probe {
    int steps_after = 0;
};

Result<int> number(bool ok)
{
    // The failure carries a non-empty detail, so losing it on the way through TRY would show up in
    // the comparison.
    if (!ok)
        return base::fail(ErrorKind::damaged, "Некорректный порт", "port 70000");
    return 42;
}

Result<void> nothing(bool ok)
{
    if (!ok)
        return base::fail(ErrorKind::cancelled, "Запрос прав администратора отменён или не выполнен");
    return {};
}

Result<base::UniqueFd> descriptor(bool ok)
{
    // EMFILE is not a missing file, so this failure has the kind `system`, with the system's text
    // as both message and detail.
    if (!ok)
        return base::fail_errno(EMFILE);
    return base::UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

// Takes two template arguments so that a call contains a comma outside parentheses, which the
// preprocessor treats as separating macro arguments.
template <class A, class B> Result<std::pair<A, B>> pair_of(A a, B b)
{
    return std::pair<A, B>(std::move(a), std::move(b));
}

Result<int> doubled(bool ok, Probe& probe)
{
    // TRY used as an initializer: on success it yields 42, so the function returns 84; on failure
    // the error leaves from here.
    const int value = TRY(number(ok));
    ++probe.steps_after;
    return value * 2;
}

Result<void> checked(bool ok, Probe& probe)
{
    // TRY used as a bare statement, where there is no value to take.
    TRY(nothing(ok));
    ++probe.steps_after;
    return {};
}

Result<int> owned(bool ok, Probe& probe)
{
    // The value has to be moved out of the result, since a descriptor with a single owner cannot
    // be copied. The return value is 1 when /dev/null was really opened.
    base::UniqueFd fd = TRY(descriptor(ok));
    ++probe.steps_after;
    return fd.get() >= 0 ? 1 : 0;
}

Result<int> assigned(bool ok, Probe& probe)
{
    int value = -1;
    // With a fresh probe the condition holds for both values of `ok`, so a failing run enters TRY
    // as well. The point is TRY as an assignment to an existing variable, under an `if` without
    // braces.
    if (ok || probe.steps_after == 0)
        value = TRY(number(ok));
    ++probe.steps_after;
    // Commas inside template arguments need no extra parentheses.
    const auto both = TRY(pair_of<int, std::string>(value, "x"));
    // 42 plus the length of "x" gives the 43 expected in the table.
    return both.first + static_cast<int>(both.second.size());
}

TEST(Result, TryGivesTheValueOrPassesTheWholeErrorOn)
{
    const Error damaged { ErrorKind::damaged, "Некорректный порт", "port 70000" };
    const Error cancelled { ErrorKind::cancelled, "Запрос прав администратора отменён или не выполнен", "" };
    const Error no_descriptor { ErrorKind::system, base::system_error_text(EMFILE), base::system_error_text(EMFILE) };
    struct Case {
        const char* name;
        // A plain function pointer, so a lambda placed in the table must not capture anything.
        Result<int> (*run)(bool, Probe&);
        int value;
        Error error;
    };
    const std::vector<Case> cases = {
        { "a value", doubled, 84, damaged },
        { "void",
            [](bool ok, Probe& probe) -> Result<int> {
                // The error crosses from a Result<void> to a Result<int>: TRY passes on the error
                // alone, whatever the value types on either side.
                TRY(checked(ok, probe));
                return 7;
            },
            7, cancelled },
        { "a move-only value", owned, 1, no_descriptor },
        { "assignment and a comma in the argument", assigned, 43, damaged },
    };
    // Each function runs twice with its own probe, so steps counted in the successful run cannot
    // hide a missing early return in the failing one.
    for (const Case& c : cases) {
        Probe passed;
        const Result<int> value = c.run(true, passed);
        // The streamed text is evaluated only when the assertion fails, so error() is not called
        // on a result that holds a value.
        ASSERT_TRUE(value.has_value()) << c.name << ": " << value.error();
        EXPECT_EQ(*value, c.value) << c.name;
        EXPECT_GE(passed.steps_after, 1) << c.name;

        Probe failed;
        const Result<int> error = c.run(false, failed);
        ASSERT_FALSE(error.has_value()) << c.name;
        EXPECT_EQ(error.error(), c.error) << c.name;
        EXPECT_EQ(failed.steps_after, 0) << c.name << ": the function went on after the failure";
    }
}

TEST(Result, TakesAStdExpected)
{
    // Covers both sides of the conversion: a failure copied from a named constant, then a success
    // built from a temporary holding 5.
    const std::expected<int, Error> plain = std::unexpected(Error { ErrorKind::busy, "Проверка уже идёт", "" });
    const Result<int> taken = plain;
    EXPECT_EQ(taken, Result<int>(base::fail(ErrorKind::busy, "Проверка уже идёт")));
    EXPECT_EQ(Result<int>(std::expected<int, Error>(5)), Result<int>(5));
}

} // namespace result_test
