#include "connection/tunnel_interface.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

// Any bytes as netstat's output: the scan must not crash, and a name it finds
// must be in the output.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (std::string_view name : { "utun20", "utun9" }) {
        if (connection::routes_name_interface(input, name) && input.find(name) == std::string_view::npos)
            std::abort();
    }
    return 0;
}
