// download_update and cancel_update through the real dispatcher, against
// packages served by a loopback HTTPS server.

#include "updates_world.h"

namespace tests {
namespace {

using namespace std::chrono_literals;

// Drives the update commands through the dispatcher and reads the outcome from the view they
// return. A test that downloads first puts a manifest on the shared server and checks it, because
// a download starts only from the phase "available"; it then ends in "ready", or back in
// "available" when it fails or is cancelled. A command that may not start gives a failed answer
// with a message, while a download that fails still answers ok and carries its text in the view's
// "error".
const std::string NOT_DOWNLOADED = "Не удалось скачать обновление";
const std::string TOO_LARGE = "Пакет обновления слишком большой";
const std::string EMPTY = "Получен пустой пакет обновления";

class UpdateDownload : public UpdatesWorld {
protected:
    // Bytes that look like nothing in particular, `size` of them.
    static std::string package_of(std::size_t size)
    {
        std::string bytes(size, '\0');
        // The bytes depend only on the index, so a given size yields the same package in every
        // run: index 0 gives 0, and index 1 gives 2654435761 >> 13 = 324027, whose low byte is
        // 0xBB.
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = char((i * 2654435761u) >> 13);
        return bytes;
    }
};

TEST_F(UpdateDownload, BeforeAnyCheckThereIsNothingToDownload)
{
    EXPECT_EQ(call("download_update").message(), "Сначала проверьте обновления");
    EXPECT_EQ(status().at("phase"), "idle");

    // Nor after a check that found nothing.
    serve_manifest("manifest", "0.2.16", "https://example.net/p.tar.gz", "p");
    // The check must end in "current", which shows that 0.2.16 is not taken as newer. The second
    // refusal then comes from a finished check and not from the initial idle state.
    ASSERT_EQ(call("check_update").value.at("phase"), "current");
    EXPECT_EQ(call("download_update").message(), "Сначала проверьте обновления");
    EXPECT_EQ(status().at("phase"), "current");
}

TEST_F(UpdateDownload, ProgressShowsWhileASlowServerSends)
{
    // 4 MiB and 17 bytes, 4194321 in all, so the end of the package does not fall on a round block
    // size.
    const std::string package = package_of(4 * 1024 * 1024 + 17);
    offer_package(package, "/slow/");
    // Started without waiting for the answer, which leaves this thread free to poll update_status
    // while the download runs.
    auto download = start("download_update");

    // At least one view in the middle: downloading, part received, size announced.
    EXPECT_TRUE(wait_status([&](const nlohmann::json& view) {
        // Both bounds are strict: a view from before the first byte or after the last one does not
        // count as progress.
        return view.at("phase") == "downloading" && view.at("received").get<std::uint64_t>() > 0
            && view.at("received").get<std::uint64_t>() < package.size() && view.at("total") == package.size();
    })) << status();

    // The bounded wait comes before get(), which would otherwise block for as long as the download
    // hangs.
    ASSERT_EQ(download.wait_for(30s), std::future_status::ready);
    const Answer answer = download.get();
    ASSERT_TRUE(answer.ok) << answer;
    EXPECT_EQ(answer.value.at("phase"), "ready");
    EXPECT_EQ(answer.value.at("received"), package.size());
    EXPECT_EQ(answer.value.at("total"), package.size());
    EXPECT_EQ(answer.value.at("error"), nullptr);

    // With a package held, a check changes nothing and asks no endpoint.
    const std::size_t asked = server().requested("/files/" + unique("manifest"));
    // The request count was taken just before this call, so an equal count afterwards proves that
    // the answer came from the held state and not from a fresh manifest with the same content.
    const Answer again = call("check_update");
    EXPECT_EQ(again.value, answer.value);
    EXPECT_EQ(server().requested("/files/" + unique("manifest")), asked);
}

TEST_F(UpdateDownload, CancelEndsTheDownloadWithoutAnError)
{
    const std::string package = package_of(1024 * 1024);
    offer_package(package, "/gated/");
    auto download = start("download_update");
    // The gate holds the response on the server, so the download cannot finish by itself while the
    // test looks at it. Reaching the gate says nothing about the client yet, hence the second wait
    // until the view has counted some bytes.
    ASSERT_TRUE(server().wait_gate_reached(unique("package"), 10s));
    ASSERT_TRUE(wait_status([](const nlohmann::json& view) { return view.at("received").get<int>() > 0; }));

    // Meanwhile no other update operation may start.
    EXPECT_EQ(call("check_update").message(), "Обновление уже выполняется");
    EXPECT_EQ(call("download_update").message(), "Обновление уже выполняется");

    // Cancelling only asks the download to stop: its own answer still shows "downloading", and the
    // end is seen in the answer of download_update.
    const Answer cancelled = call("cancel_update");
    ASSERT_TRUE(cancelled.ok);
    EXPECT_EQ(cancelled.value.at("phase"), "downloading");

    // The gate is still closed here, so it is the cancel that ends the download and not the end of
    // the body.
    ASSERT_EQ(download.wait_for(10s), std::future_status::ready);
    const Answer answer = download.get();
    ASSERT_TRUE(answer.ok) << answer;
    // The view falls back to "available" and keeps the version that was found.
    EXPECT_EQ(answer.value.at("phase"), "available");
    EXPECT_EQ(answer.value.at("error"), nullptr);
    EXPECT_EQ(answer.value.at("version"), "0.3.0");
    // Opened only after the download has ended; any earlier, the rest of the body could arrive and
    // the package could become "ready".
    server().open_gate(unique("package"));

    // No package was kept: a check goes out to the endpoint again.
    const std::size_t asked = server().requested("/files/" + unique("manifest"));
    EXPECT_EQ(call("check_update").value.at("phase"), "available");
    EXPECT_EQ(server().requested("/files/" + unique("manifest")), asked + 1);
}

TEST_F(UpdateDownload, CancelWithoutADownloadChangesNothing)
{
    // The phase is "available" from here on, so the whole view can be compared before and after
    // the cancel.
    offer_package("p");
    const auto before = status();
    const Answer cancelled = call("cancel_update");
    ASSERT_TRUE(cancelled.ok);
    EXPECT_EQ(cancelled.value, before);
    EXPECT_EQ(status(), before);
}

TEST_F(UpdateDownload, BadAnswersFailInTheView)
{
    struct Case {
        const char* name;
        std::string route; // the download URL's path
        std::string message;
    };
    // Each route fails at a different point. 268435457 is 256 MiB plus one byte, the smallest
    // length above the limit. In the last case 1000 bytes arrive in full, but the manifest's
    // signature covers the word "package" instead.
    const std::vector<Case> cases = {
        { "redirect", "/redirect/1?file=" + unique("package"), NOT_DOWNLOADED },
        { "not found", "/status/404", NOT_DOWNLOADED },
        { "empty body", "/sized/0", EMPTY },
        { "no content", "/status/204", EMPTY },
        { "announced above the limit", "/announce/268435457", TOO_LARGE },
        { "cut off", "/cut/1000", "Загрузка прервалась. Попробуйте ещё раз." },
        { "signed for other bytes", "/sized/1000", "Подпись обновления недействительна. Установка отменена." },
    };
    // The redirect case names this file, and the manifest signs exactly its bytes, so the failure
    // expected there is due to the redirect and not to a bad signature.
    server().put_file(unique("package"), "package");
    for (const auto& c : cases) {
        serve_manifest("manifest", "0.3.0", server().url(c.route), "package");
        // From the second case on, this also shows that a failed download leaves the way open for
        // another check.
        ASSERT_EQ(call("check_update").value.at("phase"), "available") << c.name;
        // Taken after the check, so that only the download counts against the ten seconds.
        const auto started = std::chrono::steady_clock::now();
        const Answer answer = call("download_update");
        ASSERT_TRUE(answer.ok) << c.name << ": " << answer;
        EXPECT_EQ(answer.value.at("phase"), "available") << c.name;
        EXPECT_EQ(answer.value.at("error"), c.message) << c.name;
        // The announced length is refused before the body, which never comes.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << c.name;
    }
}

TEST_F(UpdateDownload, AnotherKeysSignatureIsRefused)
{
    const std::string package = package_of(5000);
    server().put_file(unique("package"), package);
    // The short manifest form, with url and signature beside the version and no "platforms". The
    // signature covers the right bytes but is made with s_other, while the application was built
    // with the public key of s_key.
    nlohmann::json manifest = { { "version", "0.3.0" }, { "url", server().url("/files/" + unique("package")) },
        { "signature", MinisignTool::base64(s_other->sign(package)) } };
    server().put_file(unique("manifest"), manifest.dump());
    ASSERT_EQ(call("check_update").value.at("phase"), "available");
    const Answer answer = call("download_update");
    EXPECT_EQ(answer.value.at("phase"), "available") << answer;
    EXPECT_EQ(answer.value.at("error"), "Подпись обновления недействительна. Установка отменена.") << answer;
}

// A release signs its version into the trusted comment. A genuine package of
// an older release, offered by an endpoint under a newer version number, is
// refused: without that tie, whoever controls one endpoint could bring back
// any old release.
TEST_F(UpdateDownload, AnOlderSignedPackageOfferedAsANewerVersionIsRefused)
{
    const std::string package = package_of(5000);
    server().put_file(unique("package"), package);
    struct Case {
        const char* name;
        std::string comment;
        bool accepted;
    };
    // The refused comments would pass a looser comparison: a search for the version accepts "0.3.0
    // (was 0.2.0)", and a prefix match accepts "0.3.0-rc.1". The accepted case has to stay last,
    // because once a package is held a check returns the "ready" view and the assertion on
    // "available" would fail.
    const std::vector<Case> cases = {
        { "the older release's own signature", "tovalk-vpn 0.2.0", false },
        { "no version at all", "release", false },
        { "the version inside a longer comment", "tovalk-vpn 0.3.0 (was 0.2.0)", false },
        { "a version that only starts alike", "tovalk-vpn 0.3.0-rc.1", false },
        { "the version with a leading v", "tovalk-vpn v0.3.0", false },
        { "the offered version", "tovalk-vpn 0.3.0", true },
    };
    for (const auto& c : cases) {
        // The manifest says "v0.3.0" while the accepted comment says "0.3.0": a leading v is
        // dropped from the offered version, but not from the signed comment.
        nlohmann::json manifest = { { "version", "v0.3.0" }, { "url", server().url("/files/" + unique("package")) },
            { "signature", MinisignTool::base64(s_key->sign(package, c.comment)) } };
        server().put_file(unique("manifest"), manifest.dump());
        // The check reports "available" for the wrong comments too; the signature is judged only
        // once the package has been downloaded.
        ASSERT_EQ(call("check_update").value.at("phase"), "available") << c.name;
        const Answer answer = call("download_update");
        if (c.accepted) {
            EXPECT_EQ(answer.value.at("phase"), "ready") << c.name << ": " << answer;
            continue;
        }
        EXPECT_EQ(answer.value.at("phase"), "available") << c.name << ": " << answer;
        EXPECT_EQ(answer.value.at("error"), "Подпись обновления недействительна. Установка отменена.")
            << c.name << ": " << answer;
    }
}

TEST_F(UpdateDownload, ChunkedBodyFailsAtTheChunkThatCrossesTheLimit)
{
    offer_package("p");
    // Replaces the manifest that offer_package has just served. The body is one byte longer than
    // the limit, and chunked encoding announces no length, so the excess shows only while reading
    // and "total" stays null.
    serve_manifest("manifest", "0.3.0", server().url("/chunked/268435457"), "p");
    ASSERT_EQ(call("check_update").value.at("phase"), "available");
    const Answer answer = call("download_update");
    ASSERT_TRUE(answer.ok) << answer;
    EXPECT_EQ(answer.value.at("error"), TOO_LARGE);
    EXPECT_EQ(answer.value.at("total"), nullptr);
    // Everything up to the limit was taken, and nothing beyond it.
    EXPECT_LE(answer.value.at("received").get<std::uint64_t>(), 268435456u);
    // The chunk that crosses the limit is not counted, so "received" may stop short of it. The
    // test allows less than 1 MiB for that: the count must be above 267386880.
    EXPECT_GT(answer.value.at("received").get<std::uint64_t>(), 268435456u - 1024 * 1024);
}

} // namespace
} // namespace tests
