#include "base/utf8.h"
#include "controller/controller_response.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

// Any bytes the controller may leave in a response file: reading must not
// crash, success comes only from a first line "ok", and a failure message is
// never longer than the text it came from.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string text = base::utf8_replace_invalid(input);
    const auto result = controller::parse_controller_response(text);
    const bool starts_ok = text.starts_with("ok\n") || text.starts_with("ok\r\n") || text == "ok";
    if (result.has_value() != starts_ok)
        std::abort();
    if (!result && result.error().message.size() > text.size()
        && result.error().message != "Системный контроллер не выполнил команду"
        && result.error().message != "Некорректный ответ системного контроллера")
        std::abort();
    return 0;
}
