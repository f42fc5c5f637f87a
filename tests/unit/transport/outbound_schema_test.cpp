// The declaration of the stored outbound against what the share-link parser really writes: a
// member written but not declared would escape the secrecy decision and the readers' names.

#include "transport/outbound_schema.h"
#include "unit/subscription/sample_links.h"
#include "unit/transport/stored_outbound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using namespace sample_links;
namespace schema = transport::schema;

bool is_declared(const std::string& pointer)
{
    return std::ranges::any_of(
        schema::MEMBERS, [&](const schema::Member& member) { return member.pointer == pointer; });
}

// Every member the parser wrote that has no declared member at or above it.
void undeclared_members(const json& value, const std::string& pointer, std::vector<std::string>& found)
{
    if (is_declared(pointer))
        return;
    if (!value.is_object()) {
        found.push_back(pointer);
        return;
    }
    for (const auto& [key, member] : value.items())
        undeclared_members(member, pointer + "/" + key, found);
}

TEST(OutboundSchema, EveryMemberTheParserWritesIsDeclared)
{
    const std::vector<std::string> links = {
        vless_reality("&flow=xtls-rprx-vision&fp=firefox"),
        vless_reality("&type=xhttp&mode=stream-one&path=%2Fx&host=h.example.net"),
        vless_tls_xhttp("&alpn=h2%2Chttp%2F1.1&extra=%7B%22scMaxEachPostBytes%22%3A1000000%7D"),
        hysteria2("&obfs=salamander&obfs-password=cloak"),
    };
    for (const std::string& link : links) {
        const json outbound = tests::stored_outbound(link);
        ASSERT_TRUE(outbound.is_object()) << link;
        std::vector<std::string> found;
        undeclared_members(outbound, "", found);
        EXPECT_EQ(found, std::vector<std::string>()) << link << "\n" << outbound.dump();
        EXPECT_EQ(outbound.at(std::string(schema::TAG_MEMBER.key())), schema::TAG) << link;
    }
}

TEST(OutboundSchema, EachMemberIsDeclaredOnce)
{
    std::set<std::string_view> seen;
    for (const schema::Member& member : schema::MEMBERS)
        EXPECT_TRUE(seen.insert(member.pointer).second) << member.pointer;
}

} // namespace
