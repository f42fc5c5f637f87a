#pragma once

// UTF-8 checks, lossy decoding and Unicode white space, for text that comes
// from outside: links, program output, paths.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// The byte offset of the first ill-formed sequence, nullopt when `bytes` is well-formed UTF-8.
[[nodiscard]] std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);

// Returns `bytes` with every ill-formed sequence replaced by U+FFFD, one replacement per maximal
// subpart as the Encoding Standard's UTF-8 decoder does; well-formed input comes back unchanged.
[[nodiscard]] std::string utf8_replace_invalid(std::string_view bytes);

// A path as UTF-8 text for messages and records, lossy like utf8_replace_invalid.
[[nodiscard]] std::string utf8_path_text(const std::filesystem::path& path);

// Decodes the UTF-8 sequence at `at` and advances `at` past it. Meant for well-formed text; on
// other bytes it still stays within `text`, though the value is then meaningless.
[[nodiscard]] char32_t next_code_point(std::string_view text, std::size_t& at);

// The first `characters` characters of UTF-8 text (all of it when shorter). A byte that starts no
// character (a continuation byte) does not count as one, so a cut never splits a sequence.
[[nodiscard]] std::string_view utf8_prefix(std::string_view text, std::size_t characters);

// Unicode White_Space.
[[nodiscard]] bool is_unicode_whitespace(char32_t c);

// `text` without White_Space at either end; the end is walked backwards, so a long line costs
// nothing beyond its last characters. An ill-formed sequence is not white space: trimming stops
// at it.
[[nodiscard]] std::string_view trim_unicode_whitespace(std::string_view text);

} // namespace base
