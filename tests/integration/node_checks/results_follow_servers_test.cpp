// Node-check results belong to the servers that were checked. Server ids are
// positions in the list, so after an import or a refresh the same id may
// name another server; its result must not pass to it.

#include "node_world.h"

#include <gmock/gmock.h>

namespace tests {
namespace {

using testing::ElementsAreArray;

std::string hy2(const std::string& name, const std::string& host)
{
    return "hy2://pw@" + host + ":443?sni=" + host + "#" + name;
}

std::string lines(std::initializer_list<std::string> links)
{
    std::string body;
    for (const auto& link : links)
        body += link + "\n";
    return body;
}

class ResultsFollowServers : public NodeWorld {
protected:
    // Serves `body` as this test's subscription file.
    void serve(const std::string& body) const { server().put_file(file_name(), body); }

    std::string file_name() const
    {
        return std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + ".txt";
    }

    Answer import() const
    {
        return call("import_subscription", { { "subscriptionUrl", server().localhost_url("/files/" + file_name()) } });
    }
};

TEST_F(ResultsFollowServers, ChangedAndGoneServersLoseTheirResultsUnchangedOnesKeepThem)
{
    serve(lines({ hy2("Alpha", "a.test"), hy2("Beta", "b.test"), hy2("Gamma", "c.test"), hy2("Delta", "d.test") }));
    ASSERT_TRUE(import().ok);
    const Answer checked = call("check_nodes");
    ASSERT_TRUE(checked.ok) << checked;
    const auto before = checked.value.at("results");
    ASSERT_EQ(before.size(), 4u) << before.dump();
    for (const auto& result : before)
        ASSERT_EQ(result.at("state"), "reachable") << result.dump();

    struct Step {
        std::string what;
        std::string command;
        std::string body;
        std::vector<std::size_t> kept; // indexes into `before`
    };
    const Step steps[] = {
        { "a refresh that changes nothing keeps every result", "refresh_subscription",
            lines({ hy2("Alpha", "a.test"), hy2("Beta", "b.test"), hy2("Gamma", "c.test"), hy2("Delta", "d.test") }),
            { 0, 1, 2, 3 } },
        // server-2 is renamed, server-3 moved to another address, server-4 is gone.
        { "a refresh keeps only the unchanged server", "refresh_subscription",
            lines({ hy2("Alpha", "a.test"), hy2("Beta renamed", "b.test"), hy2("Gamma", "z.test") }), { 0 } },
        // The ids server-1 to server-3 now name three other servers.
        { "an import of other servers keeps nothing", "import_subscription",
            lines({ hy2("Omega", "o.test"), hy2("Psi", "p.test"), hy2("Chi", "x.test") }), {} },
        { "going back to the first list brings no figure back", "import_subscription",
            lines({ hy2("Alpha", "a.test"), hy2("Beta", "b.test"), hy2("Gamma", "c.test"), hy2("Delta", "d.test") }),
            {} },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        serve(step.body);
        const Answer changed = step.command == "import_subscription" ? import() : call(step.command);
        ASSERT_TRUE(changed.ok) << changed;
        std::vector<nlohmann::ordered_json> wanted;
        for (std::size_t index : step.kept)
            wanted.push_back(before.at(index));
        const auto status = call("node_check_status").value;
        EXPECT_THAT(status.at("results"), ElementsAreArray(wanted)) << status.dump();
    }
}

} // namespace
} // namespace tests
