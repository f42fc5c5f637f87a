#pragma once

// Exception-free entry points to nlohmann::json. The library throws on
// malformed text and on strings that are not UTF-8; these helpers turn both
// into values at the place where they arise.

#include "base/result.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace base {

// The parsed document, or nullopt when `text` is not exactly one JSON value
// (surrounding whitespace allowed, comments and trailing data not).
template <class Json = nlohmann::json> std::optional<Json> parse_json(std::string_view text)
{
    Json value = Json::parse(text, nullptr, /* allow_exceptions */ false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

// Why a text is not a JSON document: malformed at `byte` (1-based, as the
// library counts), or well-formed but holding what the library cannot, such as
// a number too large for a double (`out_of_range`).
struct JsonParseError {
    std::size_t byte = 0;
    bool out_of_range = false;
};

// As parse_json, with the reason when the text is refused.
template <class Json = nlohmann::json> std::expected<Json, JsonParseError> parse_json_or_error(std::string_view text)
{
    try {
        return Json::parse(text);
    } catch (const nlohmann::json::parse_error& error) {
        return std::unexpected(JsonParseError { error.byte, false });
    } catch (const nlohmann::json::exception&) {
        return std::unexpected(JsonParseError { 0, true });
    }
}

// Serialises `value`: compact with indent -1, else pretty with that many
// spaces per level. Fails with the writer's own text when a string in it is
// not valid UTF-8.
template <class Json> Result<std::string> dump_json(const Json& value, int indent = -1)
{
    try {
        return value.dump(indent);
    } catch (const nlohmann::json::exception& error) {
        return fail_raw(ErrorKind::damaged, error.what());
    }
}

enum class NonAscii { AsIs, Escaped };

// Serialises `value` compactly and never fails: invalid UTF-8 in strings
// becomes U+FFFD. For replies and events, which must always be sent.
// `NonAscii::Escaped` writes every non-ASCII character as \u escapes.
template <class Json> std::string dump_json_lossy(const Json& value, NonAscii non_ascii = NonAscii::AsIs)
{
    return value.dump(-1, ' ', non_ascii == NonAscii::Escaped, nlohmann::json::error_handler_t::replace);
}

// The member at `pointer` (JSON Pointer syntax, "" for the whole value), or nullptr when the path
// leads nowhere: a missing key, an index past the end, a step into a scalar, a malformed pointer.
// Works on const and mutable values alike.
template <class Json> Json* find_pointer(Json& value, std::string_view pointer)
{
    using Pointer = typename std::remove_const_t<Json>::json_pointer;
    try {
        return &value.at(Pointer(std::string(pointer)));
    } catch (const nlohmann::json::exception&) {
        return nullptr;
    }
}

} // namespace base
