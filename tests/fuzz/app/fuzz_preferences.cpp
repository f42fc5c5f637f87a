#include "app/preferences.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

// Whatever the stored file holds, reading it gives a set of choices, and
// that set written and read again is itself.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto read = app::parse_preferences(std::string_view(reinterpret_cast<const char*>(data), size));
    if (app::parse_preferences(app::preferences_text(read)) != read)
        std::abort();
    return 0;
}
