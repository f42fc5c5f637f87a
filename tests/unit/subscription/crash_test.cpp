/*
 * Forks a writer process 40 times, kills it after a random pause of up to 20 ms, and reads back
 * the file it was writing. The rounds share one path, so a later writer replaces whatever record
 * the earlier ones left there. A pipe on the child's standard output tells the parent when writing
 * is about to begin.
 */
#include "subscription/store.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace subscription {
namespace {

// A writer killed at any moment leaves either the old or the new record,
// never a file that does not read.
TEST(WriteStoredCrash, KilledWriterNeverLeavesAnUnreadableFile)
{
    tests::TempDir dir;
    auto path = dir.path() / "app" / "subscription.json";
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> pause_us(0, 20000);

    int records_seen = 0;
    for (int round = 0; round < 40; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::dup2(ready[1], STDOUT_FILENO);
            ::execl(STORE_WRITE_LOOP, STORE_WRITE_LOOP, path.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        // Blocks until the child prints its ready line, so the pause does not count process
        // start-up. If exec fails, the child exits, the pipe closes and read returns 0.
        char line[8] = {};
        ASSERT_GT(::read(ready[0], line, sizeof line), 0);
        ::close(ready[0]);

        std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself in round " << round;

        auto stored = read_stored_file(path);
        ASSERT_THAT(stored, HasValue()) << "round " << round;
        // A writer killed before its first write finishes may leave no file, which reads as an
        // empty optional.
        if (*stored) {
            ++records_seen;
            const auto& url = (*stored)->subscription_url;
            EXPECT_TRUE(url == "https://sub.example.com/a" || url == "https://sub.example.com/b") << url;
            EXPECT_EQ((*stored)->servers.size(), 64u);
        }
    }
    // Without this check the test would pass even if no round had stored a record.
    EXPECT_GT(records_seen, 0);
}

} // namespace
} // namespace subscription
