#include "subscription/store.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

// Any bytes in the stored subscription file: reading must not crash, a failure
// is one of the two messages the user is shown, of its own kind, and whatever parses is written
// back as a file that reads to the same record.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto stored = subscription::parse_stored(text);
    if (!stored) {
        // The kind goes with the message: an import recovers by the kind.
        const auto& error = stored.error();
        const bool damaged = error.kind == base::ErrorKind::damaged && error.message == subscription::STORED_DAMAGED;
        const bool unsupported
            = error.kind == base::ErrorKind::unsupported && error.message == subscription::STORED_UNSUPPORTED;
        if (!damaged && !unsupported)
            std::abort();
        return 0;
    }
    const std::string written = subscription::serialize_stored(*stored);
    const auto again = subscription::parse_stored(written);
    if (!again || *again != *stored || subscription::serialize_stored(*again) != written)
        std::abort();
    return 0;
}
