#include "transport/xhttp_extra.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

// Any text: no crash, and an accepted extra is an object that is accepted again when written out.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto extra = transport::parse_xhttp_extra(text);
    if (!extra)
        return 0;
    if (!extra->is_object() || transport::parse_xhttp_extra(extra->dump()) != extra)
        std::abort();
    return 0;
}
