#include "base/url/idna.h"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <climits>
#include <cstdint>
#include <vector>

namespace base::idna {
namespace {

const UIDNA* uts46()
{
    static const UIDNA* const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const UIDNA* idna = uidna_openUTS46(
            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
            &status);
        return U_SUCCESS(status) ? idna : nullptr;
    }();
    return instance;
}

// Hyphen placement and DNS lengths are not checked by URL parsing, so those flags are ignored.
constexpr std::uint32_t IGNORED_ERRORS = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG
    | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN
    | UIDNA_ERROR_HYPHEN_3_4;

using Conversion = int32_t (*)(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*, UErrorCode*);

struct Converted {
    std::string text;
    std::uint32_t errors = 0;
};

std::optional<Converted> convert(Conversion conversion, std::string_view input)
{
    const UIDNA* idna = uts46();
    if (idna == nullptr || input.size() > static_cast<std::size_t>(INT32_MAX / 8))
        return std::nullopt;
    std::string out(input.size() * 3 + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length = conversion(idna, input.data(), static_cast<int32_t>(input.size()), out.data(),
            static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(length) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status))
            return std::nullopt;
        out.resize(static_cast<std::size_t>(length));
        return Converted { std::move(out), info.errors };
    }
    return std::nullopt;
}

std::optional<std::string> whole_to_ascii(std::string_view domain)
{
    auto converted = convert(uidna_nameToASCII_UTF8, domain);
    if (!converted || (converted->errors & ~IGNORED_ERRORS) != 0)
        return std::nullopt;
    return std::move(converted->text);
}

// Whether any label, once mapped and decoded, holds a right-to-left character: then every label
// of the domain is held to the Bidi rule, not only those of the piece that has it.
bool has_right_to_left(std::string_view piece)
{
    const auto converted = convert(uidna_nameToUnicodeUTF8, piece);
    if (!converted)
        return false;
    const std::string& text = converted->text;
    int32_t at = 0;
    const auto length = static_cast<int32_t>(text.size());
    while (at < length) {
        UChar32 c = 0;
        U8_NEXT(text.data(), at, length, c);
        const UCharDirection direction = u_charDirection(c);
        if (direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC || direction == U_ARABIC_NUMBER)
            return true;
    }
    return false;
}

// Splits at full stops into pieces of whole labels, each about `chunk_bytes` long (a longer label
// is a piece of its own). Joining the pieces with "." gives the domain back.
std::vector<std::string_view> pieces_of(std::string_view domain, std::size_t chunk_bytes)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        std::size_t cut = start + chunk_bytes < domain.size() ? domain.find('.', start + chunk_bytes) : domain.npos;
        if (cut == std::string_view::npos) {
            pieces.push_back(domain.substr(start));
            return pieces;
        }
        pieces.push_back(domain.substr(start, cut - start));
        start = cut + 1;
    }
}

} // namespace

std::optional<std::string> to_ascii(std::string_view domain, std::size_t chunk_bytes)
{
    if (domain.size() <= chunk_bytes)
        return whole_to_ascii(domain);

    const std::vector<std::string_view> pieces = pieces_of(domain, chunk_bytes == 0 ? 1 : chunk_bytes);
    bool bidi_domain = false;
    for (const std::string_view piece : pieces)
        bidi_domain = bidi_domain || has_right_to_left(piece);

    // In a bidi domain each piece goes in behind a right-to-left label (Hebrew alef, "xn--4db"),
    // so that ICU applies the Bidi rule to it as it would inside the whole domain.
    constexpr std::string_view RTL_LABEL = "\xD7\x90.";
    constexpr std::string_view RTL_LABEL_ASCII = "xn--4db.";
    std::string out;
    std::string input;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            out += '.';
        if (pieces[i].empty())
            continue; // an empty label stays empty
        input.assign(bidi_domain ? RTL_LABEL : std::string_view());
        input += pieces[i];
        auto piece = whole_to_ascii(input);
        if (!piece)
            return std::nullopt;
        if (bidi_domain) {
            if (!piece->starts_with(RTL_LABEL_ASCII))
                return std::nullopt;
            piece->erase(0, RTL_LABEL_ASCII.size());
        }
        out += *piece;
    }
    return out;
}

} // namespace base::idna
