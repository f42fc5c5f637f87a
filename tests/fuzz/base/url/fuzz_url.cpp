#include "base/url/url.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

// Any bytes, read as "input" or, when a line feed splits them, "base\ninput" with the first part
// as the base URL (line feeds are stripped from URLs, so no input needs one). Whatever parses must
// serialise to text that parses again to the same URL and the same text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string_view input = bytes;
    std::optional<base::Url> base_url;
    if (const auto split = bytes.find('\n'); split != std::string_view::npos) {
        base_url = base::Url::parse(bytes.substr(0, split));
        input = bytes.substr(split + 1);
    }
    const auto url = base::Url::parse(input, base_url ? &*base_url : nullptr);
    if (!url)
        return 0;
    const std::string href = url->href();
    const auto again = base::Url::parse(href);
    if (!again || again->href() != href || *again != *url)
        std::abort();
    if (!href.starts_with(url->serialize(base::FragmentMode::Exclude)))
        std::abort();
    return 0;
}
