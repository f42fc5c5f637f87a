// Accepting an import offer: the offered link is imported from a loopback
// HTTPS server the way a pasted link is, under the operation guard.

#include "base/url/percent_encoding.h"
#include "controller/operation_guard.h"
#include "integration/subscription/import_world.h"
#include "onboarding/offer_store.h"
#include "onboarding/onboarding.h"

#include <gmock/gmock.h>

namespace tests {
namespace {

using namespace std::chrono_literals;

// One message serves three cases below: an offer already accepted, a wrong identifier and an offer
// that is too old.
const std::string STALE = "Ссылка устарела. Нажмите «Добавить в Tovalk VPN» на сайте ещё раз.";
const std::string VPN_ON = "Сначала отключите VPN, затем измените подписку или сервер.";
// Two links, one on each line, so that a successful import yields exactly two servers, named after
// the fragments.
const std::string BODY = "hy2://pw@a.example.net:443?sni=a.example.net#Alpha\n"
                         "hy2://pw@b.example.net:443?sni=b.example.net#Beta\n";

// Serves a subscription over HTTPS, delivers its link as the site would and accepts the offer
// through the dispatcher. Onboarding reads its time from `now`, so a test can age an offer without
// waiting. m_link keeps the offered link for comparison with the stored one.
class AcceptImport : public ImportWorld {
protected:
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point() + 1h;

    void manage(platform::Builder& builder) override
    {
        // The lambda reads the field at each call, so a later change to `now` takes effect in the
        // running application at once.
        builder.manage(onboarding::Onboarding([this] { return now; }));
    }

    // Serves the body under a name of this test and has the site's link to
    // it arrive; returns the offer's identifier as the page sees it.
    std::string offer_served_body()
    {
        const std::string name = std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + ".txt";
        server().put_file(name, BODY);
        m_link = link("/files/" + name);
        // Component encoding also escapes characters such as ":" and "/", so the whole link stays
        // the value of the one "url" parameter.
        onboarding::receive(
            app(), "tovalkvpn://import?url=" + base::percent_encode(m_link, base::EncodeSet::Component));
        const Answer pending = call("pending_import");
        EXPECT_TRUE(pending.ok && pending.value.is_object()) << pending;
        return pending.value.value("id", "");
    }

    Answer accept(const std::string& id) const { return call("accept_import", { { "id", id } }); }

    std::string m_link;
};

// Compares the complete answer, including the selection of the first server, then checks that the
// exact link was stored and that the offer is gone.
TEST_F(AcceptImport, TheRightIdentifierImportsTheOfferedLinkAndEndsTheOffer)
{
    const std::string id = offer_served_body();
    const Answer answer = accept(id);
    ASSERT_TRUE(answer.ok) << answer;
    EXPECT_EQ(answer.value,
        nlohmann::json::parse(
            R"({"configured":true,"skippedServers":0,"servers":[{"id":"server-1","name":"Alpha","protocol":"Hysteria2"},)"
            R"({"id":"server-2","name":"Beta","protocol":"Hysteria2"}],"selectedServerId":"server-1"})"));
    EXPECT_EQ(stored_json().at("subscription_url"), m_link);
    EXPECT_TRUE(call("pending_import").value.is_null());
    EXPECT_EQ(accept(id).message(), STALE) << "an accepted offer cannot be accepted again";
}

TEST_F(AcceptImport, AnotherIdentifierImportsNothingAndKeepsTheOffer)
{
    const std::string id = offer_served_body();
    expect_refused("accept_import", { { "id", "00000000-0000-4000-8000-000000000000" } }, STALE);
    // No stored data at all shows that the refusal came before the import wrote anything.
    EXPECT_FALSE(stored_bytes());
    EXPECT_EQ(call("pending_import").value.value("id", ""), id);
}

// The active VPN makes the import fail although the identifier is right. The same identifier must
// still work once the VPN is off, so an offer may be dropped only after a successful import.
TEST_F(AcceptImport, AFailedImportKeepsTheOfferForAnotherTry)
{
    const std::string id = offer_served_body();
    tunnel(true);
    expect_refused("accept_import", { { "id", id } }, VPN_ON);
    EXPECT_EQ(call("pending_import").value.value("id", ""), id);

    tunnel(false);
    EXPECT_TRUE(accept(id).ok);
    EXPECT_EQ(stored_json().at("subscription_url"), m_link);
}

TEST_F(AcceptImport, AStaleOfferIsRefusedEvenWithItsIdentifier)
{
    const std::string id = offer_served_body();
    // The clock has not moved since the offer arrived, so its age is now exactly 600 s, and that
    // already counts as stale.
    now += 600s;
    expect_refused("accept_import", { { "id", id } }, STALE);
}

TEST_F(AcceptImport, WaitsForTheOperationGuardLikeAnyImport)
{
    const std::string id = offer_served_body();
    // Declared outside the block so that the answer can still be awaited after the guard is
    // released.
    std::future<Answer> answer;
    {
        const base::FifoLock held = controller::operation_guard();
        answer = start("accept_import", { { "id", id } });
        // A timeout is the wanted outcome here: the import must be waiting while this test holds
        // the guard, and nothing may be stored yet.
        EXPECT_EQ(answer.wait_for(300ms), std::future_status::timeout) << "the import ran beside a held guard";
        EXPECT_FALSE(stored_bytes());
    }
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(answer.get().ok);
    EXPECT_EQ(stored_json().at("subscription_url"), m_link);
}

} // namespace
} // namespace tests
