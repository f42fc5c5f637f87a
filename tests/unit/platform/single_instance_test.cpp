/*
 * Checks how one process becomes the single instance for a folder and how later ones pass their
 * links to it through a socket. The first claim makes the socket, and listen sets the callbacks
 * that receive what later claims send. Those callbacks run only while the default main context is
 * turned, so later claims go through claim_while_serving.
 */
#include "platform/single_instance.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <sys/stat.h>

namespace {

// Runs `claim` on another thread while this one turns the default main
// context, where the instance's listener lives.
base::Result<platform::SingleInstance> claim_while_serving(
    const std::filesystem::path& folder, std::vector<std::string> urls)
{
    // A claim waits for the running instance's answer, which only this thread can give, so it must
    // not run here. Capturing by reference is fine because get() below is reached before the
    // arguments go away.
    auto pending = std::async(std::launch::async, [&] { return platform::SingleInstance::claim(folder, urls); });
    // The zero wait only polls, and FALSE keeps the iteration from blocking, so the loop notices
    // the finished claim even when no more events arrive.
    while (pending.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        g_main_context_iteration(nullptr, FALSE);
    return pending.get();
}

// lstat looks at the entry itself, not at a link's target. The zeroed struct makes a missing path
// read as mode 0, which matches none of the expected modes.
mode_t mode_of(const std::filesystem::path& path)
{
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(SingleInstance, TheFirstBecomesTheInstanceInAPrivateFolder)
{
    tests::TempDir dir;
    auto folder = dir.path() / "local";
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    // The folder already exists with mode 0755, so claim has to tighten it, not merely create it
    // privately. The link has nowhere to go and stays with this process.
    auto first = platform::SingleInstance::claim(folder, { "tovalkvpn://x" });
    ASSERT_THAT(first, HasValue());
    EXPECT_FALSE(first->handed_over());
    EXPECT_EQ(mode_of(folder), 0700u);
    auto socket = folder / platform::SingleInstance::socket_name;
    EXPECT_TRUE(std::filesystem::is_socket(socket));
    EXPECT_EQ(mode_of(socket), 0600u);
}

TEST(SingleInstance, HandsLinksOverInOrder)
{
    tests::TempDir dir;
    auto first = platform::SingleInstance::claim(dir.path(), {});
    ASSERT_THAT(first, HasValue());
    std::vector<std::vector<std::string>> received;
    // The callback runs on this thread, inside claim_while_serving, so the list needs no lock.
    first->listen([&](std::vector<std::string> urls) { received.push_back(std::move(urls)); });

    auto second = claim_while_serving(dir.path(), { "tovalkvpn://1", "tovalkvpn://2", "tovalkvpn://3" });
    ASSERT_THAT(second, HasValue());
    EXPECT_TRUE(second->handed_over());

    // Without links a later process that the instance does not take runs
    // beside it and never takes the socket.
    auto bystander = claim_while_serving(dir.path(), {});
    ASSERT_THAT(bystander, HasValue());
    EXPECT_FALSE(bystander->handed_over());
    bystander = platform::SingleInstance::claim(dir.path() / "elsewhere", {}); // let go of it

    auto third = claim_while_serving(dir.path(), { "tovalkvpn://4" });
    ASSERT_THAT(third, HasValue());
    EXPECT_TRUE(third->handed_over());

    // One inner list per handover: three links sent together stay together, and the start without
    // links adds no empty list.
    EXPECT_EQ(received,
        (std::vector<std::vector<std::string>> {
            { "tovalkvpn://1", "tovalkvpn://2", "tovalkvpn://3" }, { "tovalkvpn://4" } }));
}

TEST(SingleInstance, AStartWithoutLinksIsTakenWhenTheInstanceSaysSo)
{
    tests::TempDir dir;
    auto first = platform::SingleInstance::claim(dir.path(), {});
    ASSERT_THAT(first, HasValue());
    // The flag switches the instance's answer between two otherwise equal claims.
    std::atomic<bool> takes = false;
    std::atomic<int> asked = 0;
    std::vector<std::vector<std::string>> received;
    first->listen([&](std::vector<std::string> urls) { received.push_back(std::move(urls)); },
        [&] {
            ++asked;
            return takes.load();
        });

    auto beside = claim_while_serving(dir.path(), {});
    ASSERT_THAT(beside, HasValue());
    EXPECT_FALSE(beside->handed_over());
    takes = true;
    auto taken = claim_while_serving(dir.path(), {});
    ASSERT_THAT(taken, HasValue());
    EXPECT_TRUE(taken->handed_over());
    // Asked once for the refused start and once for the taken one.
    EXPECT_EQ(asked.load(), 2);
    // Links still go their own way, without asking.
    auto links = claim_while_serving(dir.path(), { "tovalkvpn://5" });
    ASSERT_THAT(links, HasValue());
    EXPECT_TRUE(links->handed_over());
    EXPECT_EQ(asked.load(), 2);
    EXPECT_EQ(received, (std::vector<std::vector<std::string>> { { "tovalkvpn://5" } }));
}

TEST(SingleInstance, AStaleSocketIsTakenOver)
{
    tests::TempDir dir;
    {
        // Leaving the scope must remove the socket file, since the bind below fails on a path that
        // exists.
        auto gone = platform::SingleInstance::claim(dir.path(), {});
        ASSERT_THAT(gone, HasValue());
    }
    // Left behind by a process that was killed: a socket file nobody serves.
    auto socket = dir.path() / platform::SingleInstance::socket_name;
    // The socket is bound but never listens. Releasing it closes the descriptor and leaves the
    // file in place, so a connection to it is refused.
    GSocket* dead = g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr);
    GSocketAddress* address = g_unix_socket_address_new(socket.c_str());
    ASSERT_TRUE(g_socket_bind(dead, address, FALSE, nullptr));
    g_object_unref(address);
    g_object_unref(dead);
    ASSERT_TRUE(std::filesystem::is_socket(socket));

    // An existing socket file alone must not count as a running instance: the claim has to find
    // nobody there and take the place itself.
    auto next = platform::SingleInstance::claim(dir.path(), { "tovalkvpn://a" });
    ASSERT_THAT(next, HasValue());
    EXPECT_FALSE(next->handed_over());
}

} // namespace
