/*
 * Converts between form-encoded text and an ordered list of name/value pairs. Parsing cuts the raw
 * text at its separators before decoding anything, so an escaped "%26" or "%3D" stays data;
 * serializing encodes each part on its own and then joins them.
 */
#include "base/url/form_urlencoded.h"

#include "base/url/percent_encoding.h"
#include "base/utf8.h"

namespace base {
namespace {

std::string decode_component(std::string_view raw)
{
    std::string bytes = percent_decode(raw, PlusSign::AsSpace);
    // Checked only after decoding, because one character may span several escapes, as in "%C3%A9".
    if (!is_valid_utf8(bytes))
        return utf8_replace_invalid(bytes);
    return bytes;
}

void encode_component(std::string& out, std::string_view text)
{
    std::size_t start = 0;
    // Encodes the runs between spaces; after the last space, npos doubles as the length that takes
    // the rest.
    for (;;) {
        const std::size_t space = text.find(' ', start);
        percent_encode_into(out, text.substr(start, space == std::string_view::npos ? space : space - start),
            EncodeSet::FormUrlencoded);
        if (space == std::string_view::npos)
            return;
        out += '+';
        start = space + 1;
    }
}

} // namespace

FormPairs parse_form_urlencoded(std::string_view input)
{
    FormPairs pairs;
    std::size_t start = 0;
    // An input ending in "&" gives one last empty piece; then start passes the size.
    while (start <= input.size()) {
        std::size_t end = input.find('&', start);
        if (end == std::string_view::npos)
            end = input.size();
        const std::string_view piece = input.substr(start, end - start);
        start = end + 1;
        if (piece.empty())
            continue;
        const std::size_t equals = piece.find('=');
        if (equals == std::string_view::npos)
            pairs.emplace_back(decode_component(piece), std::string());
        else
            pairs.emplace_back(decode_component(piece.substr(0, equals)), decode_component(piece.substr(equals + 1)));
    }
    return pairs;
}

std::string serialize_form_urlencoded(const FormPairs& pairs)
{
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty())
            out += '&';
        encode_component(out, name);
        out += '=';
        encode_component(out, value);
    }
    return out;
}

} // namespace base
