#include "base/utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace base {
namespace {

// Length of the well-formed sequence at `at`, or the length of the maximal ill-formed subpart
// negated (at least 1), so that callers can skip exactly what one U+FFFD stands for.
int sequence_length(std::string_view bytes, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = byte(at);
    if (lead < 0x80)
        return 1;
    int needed = 0;
    std::uint8_t lower = 0x80;
    std::uint8_t upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        if (lead == 0xE0)
            lower = 0xA0;
        if (lead == 0xED)
            upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        if (lead == 0xF0)
            lower = 0x90;
        if (lead == 0xF4)
            upper = 0x8F;
    } else {
        return -1;
    }
    int seen = 1;
    for (int i = 0; i < needed; ++i) {
        const std::size_t next = at + 1 + static_cast<std::size_t>(i);
        if (next >= bytes.size())
            return -seen;
        const std::uint8_t continuation = byte(next);
        if (continuation < lower || continuation > upper)
            return -seen;
        lower = 0x80;
        upper = 0xBF;
        ++seen;
    }
    return seen;
}

} // namespace

bool is_valid_utf8(std::string_view bytes)
{
    return !first_invalid_utf8(bytes).has_value();
}

std::optional<std::size_t> first_invalid_utf8(std::string_view bytes)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Most text here is ASCII: check eight bytes at a time for a set high bit.
        if (at + 8 <= bytes.size()) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + at, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                at += 8;
                continue;
            }
        }
        if (static_cast<std::uint8_t>(bytes[at]) < 0x80) {
            ++at;
            continue;
        }
        const int length = sequence_length(bytes, at);
        if (length < 0)
            return at;
        at += static_cast<std::size_t>(length);
    }
    return std::nullopt;
}

std::string utf8_replace_invalid(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const int length = sequence_length(bytes, at);
        if (length > 0) {
            out.append(bytes.substr(at, static_cast<std::size_t>(length)));
            at += static_cast<std::size_t>(length);
        } else {
            out += "\xEF\xBF\xBD";
            at += static_cast<std::size_t>(-length);
        }
    }
    return out;
}

std::string utf8_path_text(const std::filesystem::path& path)
{
    return utf8_replace_invalid(path.native());
}

// Decodes the UTF-8 sequence at `at` (the text is known to be well-formed) and advances `at`.
char32_t next_code_point(std::string_view text, std::size_t& at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    int extra = 0;
    char32_t value = lead;
    if (lead >= 0xF0) {
        extra = 3;
        value = lead & 0x07;
    } else if (lead >= 0xE0) {
        extra = 2;
        value = lead & 0x0F;
    } else if (lead >= 0xC0) {
        extra = 1;
        value = lead & 0x1F;
    }
    ++at;
    for (int i = 0; i < extra && at < text.size(); ++i, ++at)
        value = (value << 6) | (static_cast<unsigned char>(text[at]) & 0x3F);
    return value;
}

std::string_view utf8_prefix(std::string_view text, std::size_t characters)
{
    std::size_t seen = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const bool starts = (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
        if (starts && seen++ == characters)
            return text.substr(0, at);
    }
    return text;
}

// Unicode White_Space, the set a line is trimmed of.
bool is_unicode_whitespace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Trims White_Space from both ends. The end is walked backwards so that a long line costs nothing
// beyond its last characters; a sequence counts only when it is well-formed and ends exactly there.
std::string_view trim_unicode_whitespace(std::string_view text)
{
    const auto whitespace_at = [&](std::size_t start, std::size_t end) {
        if (sequence_length(text, start) != static_cast<int>(end - start))
            return false;
        std::size_t at = start;
        return is_unicode_whitespace(next_code_point(text, at));
    };
    std::size_t begin = 0;
    while (begin < text.size()) {
        const int length = sequence_length(text, begin);
        if (length < 0 || !whitespace_at(begin, begin + static_cast<std::size_t>(length)))
            break;
        begin += static_cast<std::size_t>(length);
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        if (!whitespace_at(start, end))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

} // namespace base
