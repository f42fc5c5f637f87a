/*
 * Cleans up text from outside: the lossy functions pass bytes through ICU's UTF-16 string and
 * back, and trim_whitespace narrows a view without copying.
 */
#include "controller/lossy_text.h"

#include <unicode/unistr.h>

namespace controller {

std::string lossy_utf8(std::string_view bytes)
{
    // ICU replaces each ill-formed sequence with U+FFFD on the way in.
    std::string text;
    icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size()))).toUTF8String(text);
    return text;
}

std::string lossy_path_text(const std::filesystem::path& path)
{
    return lossy_utf8(path.native());
}

std::string_view trim_whitespace(std::string_view text)
{
    constexpr std::string_view spaces = " \t\n\r\v\f";
    size_t first = text.find_first_not_of(spaces);
    if (first == std::string_view::npos)
        return {};
    size_t last = text.find_last_not_of(spaces);
    // For " ab " first is 1 and last is 2, so the length is 2. The result points into the caller's
    // text.
    return text.substr(first, last - first + 1);
}

} // namespace controller
