/*
 * Names short-lived threads and reads the names back through pthread, to check the length limit
 * and that the caller's own name is untouched.
 */
#include "base/thread_name.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <string>
#include <thread>

namespace {

// The name as the system reports it, read on the thread that was named.
std::string name_after(std::string_view given)
{
    std::string seen;
    // Joined at once, so the captured references stay valid and the name is complete when
    // returned.
    std::thread([&] {
        base::set_thread_name(given);
        char buffer[64] = {};
        if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) == 0)
            seen = buffer;
        else
            seen = "<unreadable>";
    }).join();
    return seen;
}

TEST(ThreadName, NamesTheCallingThreadAndCutsWhatLinuxCannotKeep)
{
    struct Case {
        std::string_view given;
        std::string_view wanted;
    };
    // Linux keeps 15 bytes plus the terminating zero: the second row just fits, and the third has
    // 17 bytes and loses its last two.
    const Case cases[] = {
        { "probe", "probe" },
        { "fifteen-bytes-x", "fifteen-bytes-x" },
        { "tovalk-vpn-health", "tovalk-vpn-heal" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(name_after(c.given), c.wanted) << "given: " << c.given;
}

TEST(ThreadName, LeavesOtherThreadsAlone)
{
    char before[64] = {};
    ASSERT_EQ(pthread_getname_np(pthread_self(), before, sizeof before), 0);
    (void)name_after("elsewhere");
    char after[64] = {};
    ASSERT_EQ(pthread_getname_np(pthread_self(), after, sizeof after), 0);
    EXPECT_STREQ(after, before);
}

} // namespace
