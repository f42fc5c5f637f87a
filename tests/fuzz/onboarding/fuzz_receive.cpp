#include "onboarding/deep_link.h"
#include "onboarding/onboarding.h"
#include "subscription/subscription_url.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

// Any link the platform may hand over: receiving it never crashes, and an
// offer appears exactly when the link carries a subscription link, which is
// then free of control characters and passes the subscription link check.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const platform::App app
        = platform::Builder(platform::default_settings()).manage(onboarding::Onboarding {}).build();
    auto& offers = app.handle().state<onboarding::Onboarding>();

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    onboarding::receive(app.handle(), text);
    const auto expected = onboarding::subscription_link_of(text);
    const auto offer = offers.pending();
    if (offer.has_value() != expected.has_value())
        std::abort();
    if (!offer)
        return 0;
    const auto link = offers.link_for(offer->id);
    if (!link || *link != *expected || !subscription::validate_subscription_url(*link))
        std::abort();
    for (unsigned char byte : *link) {
        if (byte < 0x20 || byte == 0x7F)
            std::abort();
    }
    if (size > onboarding::MAX_DEEP_LINK_BYTES)
        std::abort();
    offers.dismiss(offer->id);
    return 0;
}
