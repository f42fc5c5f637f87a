// check_update and update_status through the real dispatcher, against
// manifests served by a loopback HTTPS server.

#include "updates_world.h"

#include <gmock/gmock.h>

namespace tests {
namespace {

// Reported in the record's error member when no endpoint gives a usable manifest; the command
// itself still answers ok.
const std::string ALL_FAILED = "Не удалось проверить обновления. Попробуйте позже.";

class UpdateCheck : public UpdatesWorld {
protected:
    // Three manifests that each fail in their own way, and a good one.
    void serve_failing_manifests() const
    {
        // Its version, like the 0.8.0 of the next one, is higher than the good manifest's 0.5.0,
        // so a check that wrongly accepted either would show it in the version.
        server().put_file(unique("other-platform"),
            R"({"version":"0.9.0","platforms":{"linux-x86_64":{"url":"https://e.net/p","signature":"x"}}})");
        serve_manifest("http-download", "0.8.0", server().http_url("/files/x"), "p");
        serve_manifest("good", "0.5.0", "https://example.net/p.tar.gz", "p");
    }
};

// Builds the whole expected record, so a comparison also catches a member that should have stayed
// null. The tests compare dump() texts; nlohmann::json sorts object keys, so the order of the
// assignments below has no effect on the text. Progress is fixed at 0 received and a null total,
// because a check downloads no package.
nlohmann::json view(bool enabled, const std::string& phase, nlohmann::json version = nullptr,
    nlohmann::json notes = nullptr, nlohmann::json error = nullptr)
{
    nlohmann::json result = nlohmann::json::object();
    result["enabled"] = enabled;
    result["phase"] = phase;
    result["version"] = version;
    result["notes"] = notes;
    result["received"] = 0;
    result["total"] = nullptr;
    result["error"] = error;
    return result;
}

TEST_F(UpdateCheck, ChannelStatesShowInStatusAndCheck)
{
    // A case with a message is a channel that is set up wrongly: check_update fails with that
    // message, while update_status still succeeds and carries it as the error. Without a message
    // both commands succeed with a plain disabled record.
    struct Case {
        const char* name;
        std::vector<std::string> endpoints;
        std::string key;
        std::optional<std::string> message; // none: no channel at all
    };
    // Nothing is served under this name; it only has to be a well-formed HTTPS address whose
    // requests can be counted at the end.
    const std::string endpoint = manifest_url("manifest");
    const std::vector<Case> cases = {
        { "nothing configured", {}, "", std::nullopt },
        { "blank key, no endpoints", {}, "  \n", std::nullopt },
        { "key without endpoints", {}, s_key->public_setting(), "Канал обновлений пока недоступен" },
        { "endpoints without key", { endpoint }, "", "Канал обновлений пока недоступен" },
        { "http endpoint", { server().http_url("/files/x") }, s_key->public_setting(),
            "Некорректный адрес обновлений" },
        { "broken key", { endpoint }, "AAAA", "Некорректный ключ обновлений" },
    };
    for (const auto& c : cases) {
        use_endpoints(c.endpoints, c.key);
        const nlohmann::json error = c.message ? nlohmann::json(*c.message) : nlohmann::json(nullptr);
        // Status is read before the check, so the configuration error must already show without
        // check_update having run for this case.
        const auto status = call("update_status");
        ASSERT_TRUE(status.ok) << c.name;
        EXPECT_EQ(status.value.dump(), view(false, "disabled", nullptr, nullptr, error).dump()) << c.name;

        const auto checked = call("check_update");
        if (c.message) {
            EXPECT_EQ(checked.message(), *c.message) << c.name;
        } else {
            ASSERT_TRUE(checked.ok) << c.name << ": " << checked;
            EXPECT_EQ(checked.value.dump(), view(false, "disabled").dump()) << c.name;
        }
    }
    // Two of the cases list this endpoint with a missing or broken key, so the key has to be
    // judged before any request goes out.
    EXPECT_EQ(server().requested("/files/" + unique("manifest")), 0u);
}

TEST_F(UpdateCheck, StatusBeforeAnyCheckIsIdleAndEnabled)
{
    EXPECT_EQ(status().dump(), view(true, "idle").dump());
    // The page's record keeps its own member order.
    EXPECT_EQ(updates::UpdateView {}.to_json().dump(),
        R"({"enabled":false,"phase":"idle","version":null,"notes":null,"received":0,"total":null,"error":null})");
}

TEST_F(UpdateCheck, NoContentMeansCurrentAndStopsAtTheFirstEndpoint)
{
    // The second endpoint offers 9.0.0: had the check gone on past the 204 answer, the phase would
    // be "available" and the request count below would not be 0.
    use_endpoints({ server().url("/status/204"), manifest_url("second") });
    serve_manifest("second", "9.0.0", "https://example.net/p.tar.gz", "p");
    const Answer checked = call("check_update");
    ASSERT_TRUE(checked.ok) << checked;
    EXPECT_EQ(checked.value.dump(), view(true, "current").dump());
    EXPECT_EQ(server().requested("/files/" + unique("second")), 0u);
}

TEST_F(UpdateCheck, VersionsCompareByPrecedence)
{
    // The running version is 0.2.16. Build metadata does not count, so 0.2.16+build.9 is equal to
    // it, while 0.2.17-rc.1 ranks below 0.2.17 but still above 0.2.16. Leading v's are dropped
    // from the version shown: vv1.0.0 becomes 1.0.0. When nothing newer is found the version is
    // null.
    struct Case {
        const char* written;
        std::string phase;
        nlohmann::json version;
    };
    const std::vector<Case> cases = {
        { "0.2.16", "current", nullptr },
        { "v0.2.16", "current", nullptr },
        { "0.2.16+build.9", "current", nullptr },
        { "0.2.15", "current", nullptr },
        { "0.2.17-rc.1", "available", "0.2.17-rc.1" },
        { "v0.2.17", "available", "0.2.17" },
        { "vv1.0.0", "available", "1.0.0" },
    };
    for (const auto& c : cases) {
        serve_manifest("manifest", c.written, "https://example.net/p.tar.gz", "p");
        const Answer checked = call("check_update");
        ASSERT_TRUE(checked.ok) << c.written << ": " << checked;
        EXPECT_EQ(checked.value.at("phase"), c.phase) << c.written;
        EXPECT_EQ(checked.value.at("version"), c.version) << c.written;
        EXPECT_EQ(checked.value.at("error"), nullptr) << c.written;
    }
}

TEST_F(UpdateCheck, NewerVersionCarriesNotesCutToFourThousandCharacters)
{
    std::string notes;
    for (int i = 0; i < 5000; ++i)
        notes += i % 2 ? "ж" : "a"; // two-byte letters: the cut counts characters
    serve_manifest("manifest", "0.3.0", "https://example.net/p.tar.gz", "p",
        { { "notes", notes }, { "pub_date", "2026-12-01T10:00:00Z" } });
    const Answer checked = call("check_update");
    ASSERT_TRUE(checked.ok) << checked;
    const std::string shown = checked.value.at("notes");
    // Each "aж" pair is two characters in three bytes, so 4000 characters are 2000 pairs, or 6000
    // of the 7500 bytes. A cut at 4000 bytes would come out shorter.
    EXPECT_EQ(shown, notes.substr(0, 2000 * 3));
    EXPECT_EQ(checked.value.at("version"), "0.3.0");
    EXPECT_EQ(checked.value.at("phase"), "available");
    // The result of the check is kept, so a later status call gives the same record.
    EXPECT_EQ(status(), checked.value);
}

TEST_F(UpdateCheck, FailingEndpointsAreSkippedSilently)
{
    // A refused connection, an error status, a manifest without this
    // platform and a plain-HTTP download are each passed over.
    serve_failing_manifests();
    // The good manifest comes last, so it is reached only if all four failures before it are
    // passed over. The record then has a null error.
    use_endpoints({ "https://127.0.0.1:1/latest.json", server().url("/status/500"), manifest_url("other-platform"),
        manifest_url("http-download"), manifest_url("good") });
    const Answer checked = call("check_update");
    ASSERT_TRUE(checked.ok) << checked;
    EXPECT_EQ(checked.value.dump(), view(true, "available", "0.5.0").dump());
    // One request each shows that the two unusable manifests really were fetched and that none was
    // tried again.
    for (const char* name : { "other-platform", "http-download", "good" })
        EXPECT_EQ(server().requested("/files/" + unique(name)), 1u) << name;
}

TEST_F(UpdateCheck, WhenEveryEndpointFailsTheErrorShowsAndTheKnownUpdateStays)
{
    serve_failing_manifests();
    use_endpoints({ manifest_url("http-download") });
    Answer checked = call("check_update");
    ASSERT_TRUE(checked.ok) << checked;
    EXPECT_EQ(checked.value.dump(), view(true, "idle", nullptr, nullptr, ALL_FAILED).dump());

    // Once an update is known, a failed check falls back to "available".
    use_endpoints({ manifest_url("good") });
    ASSERT_EQ(call("check_update").value.at("phase"), "available");
    // Serving the same name again replaces the manifest, so the endpoint that just succeeded now
    // fails for its plain-HTTP download. The record keeps 0.5.0 and gains the error beside it.
    serve_manifest("good", "0.5.0", server().http_url("/files/x"), "p");
    checked = call("check_update");
    EXPECT_EQ(checked.value.dump(), view(true, "available", "0.5.0", nullptr, ALL_FAILED).dump());

    // A later successful check clears the error.
    serve_manifest("good", "0.2.16", "https://example.net/p.tar.gz", "p");
    // The version goes back to null too: a successful answer of "current" drops the update known
    // before.
    EXPECT_EQ(call("check_update").value.dump(), view(true, "current").dump());
}

TEST_F(UpdateCheck, PlaceholdersAreFilledIn)
{
    serve_manifest("aarch64", "0.2.16", "https://example.net/p.tar.gz", "p");
    // The manifest is stored under "aarch64", so it is found only if {{arch}} is replaced in the
    // path. %7B%7B and %7D%7D are percent-encoded double braces, so the last placeholder must be
    // recognised in its encoded form as well.
    use_endpoints({ server().url("/files/" + unique("{{arch}}")
        + "?v={{current_version}}&t={{target}}"
          "&b=%7B%7Bbundle_type%7D%7D") });
    const Answer checked = call("check_update");
    ASSERT_TRUE(checked.ok) << checked;
    EXPECT_EQ(checked.value.at("phase"), "current") << checked;
    EXPECT_EQ(server().requested("/files/" + unique("aarch64") + "?v=0.2.16&t=darwin&b=app"), 1u)
        << server().requests();
}

TEST_F(UpdateCheck, SecondCheckWhileOneRunsIsRefused)
{
    serve_manifest("manifest", "0.3.0", "https://example.net/p.tar.gz", "p");
    // The gated route holds the manifest half sent until the gate opens.
    use_endpoints({ server().url("/gated/" + unique("manifest")) });
    auto first = start("check_update");
    // Without this wait the status call could run before the first check had started, and the
    // second check might not meet a running one.
    ASSERT_TRUE(server().wait_gate_reached(unique("manifest"), std::chrono::seconds(10)));
    EXPECT_EQ(status().at("phase"), "checking");
    EXPECT_EQ(call("check_update").message(), "Обновление уже выполняется");
    server().open_gate(unique("manifest"));
    // The bounded wait comes before get(), which would otherwise block without limit if the check
    // never finished.
    ASSERT_EQ(first.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const Answer answer = first.get();
    EXPECT_EQ(answer.value.dump(), view(true, "available", "0.3.0").dump());
}

} // namespace
} // namespace tests
