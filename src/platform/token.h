#pragma once

// The per-process secret that a page must present to call commands.

#include <string>
#include <string_view>

namespace platform {

// 256 random bits as lowercase hex.
std::string random_token();
// Compares in time that does not depend on where the strings differ.
bool token_matches(std::string_view given, std::string_view expected);

} // namespace platform
