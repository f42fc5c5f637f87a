#include "base/json.h"
#include "node_checks/probe_config.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

// Any stored outbound (a subscription is outside input): no crash, and an
// accepted one gives a document with the probe's own authenticated loopback
// inbound and the core its type calls for.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto outbound = base::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!outbound)
        return 0;
    const auto made = node_checks::config(*outbound, 40000, "secret");
    if (!made)
        return 0;
    const auto& inbound = made->document.at("inbounds").at(0);
    if (inbound.at("listen") != "127.0.0.1")
        std::abort();
    const bool xray = made->kind == node_checks::CoreKind::Xray;
    if (xray != (outbound->at("type") == "vless"))
        std::abort();
    const auto& user
        = xray ? inbound.at("settings").at("accounts").at(0).at("user") : inbound.at("users").at(0).at("username");
    if (user != "tovalk" || made->document.at("outbounds").size() != 1)
        std::abort();
    (void)base::dump_json(made->document);
    return 0;
}
