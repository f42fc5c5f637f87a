/*
 * Both public functions walk the bytes with a cursor that stays at the start of a sequence and
 * rely on sequence_length to judge what lies there. The sign of its result carries the verdict:
 * positive is a length to step over, negative the size of an ill-formed part. Validation stops at
 * the first negative result, while replacement writes one U+FFFD for it and goes on.
 */
#include "base/url/utf8.h"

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
        // After E0, a second byte below A0 would be an overlong form; after ED, one above 9F would
        // encode a surrogate.
        if (lead == 0xE0)
            lower = 0xA0;
        if (lead == 0xED)
            upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        // F0 needs at least 90 to exclude overlong forms, F4 at most 8F to stay within U+10FFFF.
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
        // The offending byte is not counted, so the caller examines it again as a possible lead:
        // E2 82 41 gives -2 and the 41 survives as "A".
        if (continuation < lower || continuation > upper)
            return -seen;
        // Only the first continuation byte has a narrowed range.
        lower = 0x80;
        upper = 0xBF;
        ++seen;
    }
    return seen;
}

} // namespace

bool is_valid_utf8(std::string_view bytes)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Most text here is ASCII: check eight bytes at a time for a set high bit.
        if (at + 8 <= bytes.size()) {
            std::uint64_t word;
            // Copying avoids an unaligned read, and byte order is irrelevant because the mask is
            // the same for each byte.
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
            return false;
        at += static_cast<std::size_t>(length);
    }
    return true;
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

} // namespace base
