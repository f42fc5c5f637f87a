#include "base/semver.h"
#include "platform/update_check.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

// Any bytes as an update manifest: reading must not crash, and an update it
// offers has a version that is valid and newer than the running one, a
// download URL and a platform key that is one of ours or none.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto read = platform::updater::read_manifest(body, "0.2.16");
    if (!read || !*read)
        return 0;
    const auto& update = **read;
    const auto offered = base::parse_semver(update.version);
    if (!offered || base::compare_precedence(*offered, *base::parse_semver("0.2.16")) <= 0)
        std::abort();
    if (update.download_url.empty())
        std::abort();
    if (!update.platform_key.empty() && update.platform_key != "darwin-aarch64-app"
        && update.platform_key != "darwin-aarch64")
        std::abort();
    return 0;
}
