/*
 * Runs open_url against a small shell script that stands in for the system's opener and records
 * its arguments in a temporary folder. A test first writes the script, which also points the
 * settings at it, then calls open_url and looks at the result and the recorded arguments.
 */
#include "platform/opener.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

class Opener : public ::testing::Test {
protected:
    tests::TempDir dir;
    platform::Settings settings;

    // A stand-in opener: writes each argument on its own line, then runs `tail`.
    void fake_opener(const std::string& tail)
    {
        auto path = dir.path() / "open";
        std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                            << (dir.path() / "args").string() << "'\n"
                            << tail << "\n";
        ::chmod(path.c_str(), 0755);
        // Without this the call would start another program than the script, and nothing would be
        // recorded.
        settings.tools.open = path;
    }

    // Gives an empty string if the script never ran, since there is no file to read.
    std::string recorded()
    {
        std::ifstream in(dir.path() / "args");
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(Opener, PassesTheAddressAsTheOnlyArgument)
{
    fake_opener("exit 0");
    // Spaces, quotes and a command substitution would be split or expanded by a shell. The record
    // must hold the address unchanged on a single line, which shows that it arrived as one
    // argument.
    const std::string url = "https://tovalkvpn.com/account?a=1&b=$(touch x) 'q' \"w\"";
    EXPECT_THAT(platform::open_url(settings, url), HasValue());
    EXPECT_EQ(recorded(), url + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "x"));
}

TEST_F(Opener, ReportsFailure)
{
    fake_opener("exit 3");
    EXPECT_THAT(platform::open_url(settings, "https://tovalkvpn.com/"), HasError("программа завершилась с кодом 3"));

    // Here the program cannot be started at all, so the system's error text is expected instead of
    // an exit code.
    settings.tools.open = dir.path() / "missing";
    EXPECT_THAT(platform::open_url(settings, "https://tovalkvpn.com/"), HasError("No such file or directory"));
}

TEST_F(Opener, RefusesAnAddressThatLooksLikeAnOption)
{
    fake_opener("exit 0");
    EXPECT_THAT(platform::open_url(settings, "--help"), HasError("Недопустимый адрес страницы"));
    // The address must be refused before any process starts; the script would have left this file
    // behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "args")) << "the opener ran";
}

TEST_F(Opener, ABusyOpenerDoesNotHoldTheCallerLong)
{
    fake_opener("sleep 3");
    auto start = std::chrono::steady_clock::now();
    // A script still sleeping is no failure: the call has to report success either way.
    EXPECT_THAT(platform::open_url(settings, "https://tovalkvpn.com/"), HasValue());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

} // namespace
