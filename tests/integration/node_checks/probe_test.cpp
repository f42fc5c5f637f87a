// One probe through a supervisor and a fake core, and the start of probe
// cores with their document size limit.

#include "base/uuid.h"
#include "node_checks/probe.h"
#include "node_world.h"
#include "support/result_matchers.h"

#include <gmock/gmock.h>

namespace tests {
namespace {

using node_checks::probe;
using testing::Eq;
using testing::Ge;
using testing::Optional;

using Probes = NodeWorld;

// Each row sets both test endpoints, runs one probe and sorts the result into three kinds: an
// error with a message, a success holding a latency, or a success holding nullopt. The last kind
// means the core ran but no usable answer came back, which is not an error.
TEST_F(Probes, OutcomeFollowsTheServer)
{
    struct Case {
        const char* name;
        nlohmann::json outbound;
        std::string first_endpoint;
        std::string second_endpoint;
        std::optional<std::uint64_t> at_least; // nullopt: no latency
        std::string message; // non-empty: the probe fails with it
    };
    // The host names steer the fake core: "delay-40" slows the answer, so the latency must be at
    // least 40 ms, and "late-400" still counts as in time while "late-3000" does not. Plain rows
    // ask only for 1 ms or more, because real timing varies.
    const std::vector<Case> cases = {
        { "both endpoints answer 204", hysteria2("a.test"), "/status/204", "/status/204", 1, "" },
        { "only the second answers 204", vless("b.delay-40.test"), "/status/200", "/status/204", 40, "" },
        { "neither answers 204", hysteria2("c.test"), "/status/200", "/redirect/1", std::nullopt, "" },
        { "the proxy refuses", hysteria2("d.refuse.test"), "/status/204", "/status/204", std::nullopt, "" },
        { "the core listens late but in time", hysteria2("e.late-400.test"), "/status/204", "/status/204", 1, "" },
        { "the core exits at once", vless("f.exit.test"), "/status/204", "/status/204", std::nullopt,
            "Ядро проверки не запустилось" },
        { "the core never listens in time", hysteria2("g.late-3000.test"), "/status/204", "/status/204", std::nullopt,
            "Ядро проверки не запустилось" },
        { "a server type without a probe", { { "type", "shadowsocks" }, { "server", "h.test" } }, "/status/204",
            "/status/204", std::nullopt, "Профиль не поддерживает проверку" },
        { "a VLESS server the Xray outbound refuses",
            { { "type", "vless" }, { "server", "i.test" }, { "uuid", "x" }, { "tls", { { "enabled", true } } } },
            "/status/204", "/status/204", std::nullopt, "Этот профиль VLESS требует Reality" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        use_endpoints(c.first_endpoint, c.second_endpoint);
        const auto outcome = probe(app(), c.outbound);
        // The message is looked at first, so a row that expects an error must leave at_least
        // empty; it would be ignored.
        if (!c.message.empty()) {
            EXPECT_THAT(outcome, HasError(c.message));
        } else if (c.at_least) {
            EXPECT_THAT(outcome, HasValueThat(Optional(Ge(*c.at_least))));
        } else {
            // HasValueThat(Eq(nullopt)) demands a successful result with an empty latency inside,
            // so an error cannot pass here.
            EXPECT_THAT(outcome, HasValueThat(Eq(std::nullopt)));
        }
        // Checked after each row, so that a core or supervisor left behind is blamed on the row
        // that caused it.
        EXPECT_TRUE(node_checks::CORES().entries.empty()) << "the probe core was not released";
        EXPECT_TRUE(running_supervisors().empty());
    }
    // The core processes may need a moment to disappear after their probe returns, so this is
    // polled for up to a second.
    EXPECT_TRUE(eventually([&] { return !any_core_alive(); }, 1s));
}

// Runs two probes one after the other, one for each kind of core, and compares the credentials
// that the fake cores logged: a fixed user name, and a password that is a fresh UUID each time.
TEST_F(Probes, EachProbeHasItsOwnPortAndPassword)
{
    ASSERT_THAT(probe(app(), hysteria2("a.test")), HasValueThat(Optional(Ge(1u))));
    ASSERT_THAT(probe(app(), vless("b.test")), HasValueThat(Optional(Ge(1u))));
    const auto runs = core_log();
    // An ASSERT, because the comparison below indexes runs[0] and runs[1].
    ASSERT_EQ(runs.size(), 2u);
    for (const auto& run : runs) {
        EXPECT_EQ(run.at("user"), "tovalk");
        EXPECT_TRUE(base::parse_uuid(run.at("password").get<std::string>())) << run.dump();
    }
    EXPECT_NE(runs[0].at("password"), runs[1].at("password"));
    // The requests went through the authenticated proxy of each core.
    EXPECT_EQ(core_log("connect").size(), 4u);
}

// Removes the binary that a Hysteria2 probe needs. The empty core log shows that the error comes
// before any core has been started.
TEST_F(Probes, MissingCoreIsReportedBeforeAnythingStarts)
{
    std::filesystem::remove(macos_dir() / "sing-box");
    EXPECT_THAT(probe(app(), hysteria2("a.test")), HasError("Не найдено ядро проверки"));
    EXPECT_TRUE(core_log().empty());
}

TEST_F(Probes, StopEndsTheProbeAndReleasesItsCore)
{
    std::stop_source stop;
    // The probe blocks until it ends, so it runs on its own thread. `stop` is declared before the
    // future, whose destructor waits for that thread, so the captured reference stays valid even
    // when an ASSERT leaves the test early.
    auto outcome
        = std::async(std::launch::async, [&] { return probe(app(), hysteria2("a.silent.test"), stop.get_token()); });
    ASSERT_TRUE(eventually([&] { return core_log("start").size() == 1 && running_supervisors().size() == 1; }));
    // Gives the probe time to get past startup and wait on the silent proxy, so that the stop
    // interrupts a request in progress.
    std::this_thread::sleep_for(200ms);
    const auto stopped = Clock::now();
    stop.request_stop();
    ASSERT_EQ(outcome.wait_for(2s), std::future_status::ready);
    EXPECT_LT(Clock::now() - stopped, 1s);
    // A stopped probe reports the same value as one without an answer: success with no latency.
    EXPECT_THAT(outcome.get(), HasValueThat(Eq(std::nullopt)));
    EXPECT_TRUE(running_supervisors().empty());
    EXPECT_TRUE(eventually([&] { return !any_core_alive(); }, 1s));
}

// Documents of 65,535 bytes go to the core whole; one byte more is refused.
TEST_F(Probes, DocumentSizeLimit)
{
    // Dumps the document with empty padding first, then fills in the difference. Each 'x' adds
    // exactly one byte to the dump because it needs no escaping: a bare size of 200 would take
    // 65,335 of them to reach 65,535. The requested size must not be below the bare size, or the
    // unsigned subtraction wraps.
    auto document_of_size = [](std::size_t size) {
        nlohmann::json document
            = { { "inbounds",
                    { { { "listen_port", 1 }, { "users", { { { "username", "tovalk" }, { "password", "p" } } } } } } },
                  { "outbounds", { { { "server", "big.exit.test" } } } }, { "padding", "" } };
        const std::size_t bare = document.dump().size();
        document["padding"] = std::string(size - bare, 'x');
        return document;
    };
    const auto core = macos_dir() / "sing-box";
    const auto largest = document_of_size(65'535);
    ASSERT_EQ(largest.dump().size(), 65'535u);
    {
        // `accepted` lives only in this block; leaving it releases the core, which the check on
        // CORES after the block relies on.
        auto accepted = node_checks::spawn_core(core, node_checks::CoreKind::SingBox, largest);
        ASSERT_THAT(accepted, HasValue());
        // The fake core logs a start only after parsing the whole document.
        EXPECT_TRUE(eventually([&] { return core_log().size() == 1; }));
    }
    EXPECT_TRUE(node_checks::CORES().entries.empty());

    const auto too_large = document_of_size(65'536);
    ASSERT_EQ(too_large.dump().size(), 65'536u);
    EXPECT_THAT(node_checks::spawn_core(core, node_checks::CoreKind::SingBox, too_large),
        HasError("Профиль проверки слишком большой"));
    EXPECT_TRUE(running_supervisors().empty());
    // A core started in spite of the refusal would need a moment to log itself. The count must
    // stay at the one start of the accepted document.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(core_log().size(), 1u);
}

} // namespace
} // namespace tests
