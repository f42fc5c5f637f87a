/*
 * Escapes and unescapes bytes as "%XX", with one 256-entry membership row per encode set built at
 * compile time. The encoding functions share that table and pick the row by the enumerator's
 * value, so the rows have to stay in the order of EncodeSet. Decoding does not consult the table;
 * it undoes a well-formed escape whichever set produced it.
 */
#include "base/url/percent_encoding.h"

#include "base/ascii.h"

#include <array>
#include <cstdint>

namespace base {
namespace {

constexpr std::string_view EXTRA_FRAGMENT = " \"<>`";
constexpr std::string_view EXTRA_QUERY = " \"#<>";
constexpr std::string_view EXTRA_SPECIAL_QUERY = "'";
constexpr std::string_view EXTRA_PATH = "?^`{}";
constexpr std::string_view EXTRA_USERINFO = "/:;=@[\\]^|";
constexpr std::string_view EXTRA_COMPONENT = "$%&+,";
constexpr std::string_view EXTRA_FORM = "!'()~";

constexpr std::size_t SET_COUNT = 8;

struct Tables {
    std::array<std::array<bool, 256>, SET_COUNT> member {};
};

constexpr Tables make_tables()
{
    Tables tables;
    auto& t = tables.member;
    const auto mark = [](std::array<bool, 256>& row, std::string_view extra) {
        for (const char c : extra)
            row[static_cast<unsigned char>(c)] = true;
    };
    for (int b = 0; b < 256; ++b)
        t[0][static_cast<std::size_t>(b)] = b < 0x20 || b > 0x7E;
    t[1] = t[0];
    mark(t[1], EXTRA_FRAGMENT);
    // Query starts again from the C0 row, not from Fragment, so a backtick stays bare in a query.
    t[2] = t[0];
    mark(t[2], EXTRA_QUERY);
    t[3] = t[2];
    mark(t[3], EXTRA_SPECIAL_QUERY);
    // Path builds on Query, not SpecialQuery, so an apostrophe stays bare from here until
    // FormUrlencoded adds it again.
    t[4] = t[2];
    mark(t[4], EXTRA_PATH);
    t[5] = t[4];
    mark(t[5], EXTRA_USERINFO);
    // Component is the first set to hold "%", so text that already has escapes is encoded a second
    // time: "%20" becomes "%2520".
    t[6] = t[5];
    mark(t[6], EXTRA_COMPONENT);
    t[7] = t[6];
    mark(t[7], EXTRA_FORM);
    return tables;
}

constexpr Tables TABLES = make_tables();

} // namespace

bool in_encode_set(unsigned char byte, EncodeSet set)
{
    return TABLES.member[static_cast<std::size_t>(set)][byte];
}

// `bytes` must not view the storage of `out`, because appending may reallocate it.
void percent_encode_into(std::string& out, std::string_view bytes, EncodeSet set)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    const auto& row = TABLES.member[static_cast<std::size_t>(set)];
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Copy the run of bytes that stay as they are in one go.
        std::size_t run = at;
        while (run < bytes.size() && !row[static_cast<unsigned char>(bytes[run])])
            ++run;
        out.append(bytes, at, run - at);
        if (run == bytes.size())
            return;
        const auto byte = static_cast<unsigned char>(bytes[run]);
        const char escape[3] = { '%', HEX[byte >> 4], HEX[byte & 0x0F] };
        out.append(escape, 3);
        at = run + 1;
    }
}

std::string percent_encode(std::string_view bytes, EncodeSet set)
{
    std::string out;
    out.reserve(bytes.size());
    percent_encode_into(out, bytes, set);
    return out;
}

std::string percent_decode(std::string_view text, PlusSign plus)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two characters after the sign, so a final "%4" is copied as it is.
        // Decoding is a single pass: "%2541" gives "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = ascii::hex_value(text[i + 1]);
            const int low = ascii::hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += (plus == PlusSign::AsSpace && text[i] == '+') ? ' ' : text[i];
    }
    return out;
}

} // namespace base
