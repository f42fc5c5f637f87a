#include "base/json.h"
#include "transport/xhttp_extra.h"
#include "transport/xray_outbound.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

// A stored outbound as the subscription file holds it: no crash, and an accepted one always comes
// out as a VLESS outbound with the fixed tag whose extra, if any, passed the link validator.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto stored = base::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!stored)
        return 0;
    const auto outbound = transport::xray_outbound(*stored);
    if (!outbound)
        return 0;
    if (outbound->at("tag") != "selected-app-vpn" || outbound->at("protocol") != "vless")
        std::abort();
    const auto* extra = base::find_pointer(*outbound, "/streamSettings/xhttpSettings/extra");
    if (extra != nullptr && !transport::parse_xhttp_extra(extra->dump()))
        std::abort();
    return 0;
}
