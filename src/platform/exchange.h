#pragma once

// Swapping two directory entries in one step, where the file system can: the
// update install puts the new bundle in place this way, so that no moment
// exists at which the installed application's path is empty.

#include "base/result.h"

#include <filesystem>

namespace platform {

enum class Exchange {
    // Each path now names what the other one named.
    Done,
    // The system or the file system cannot swap in one step; nothing changed.
    Unsupported,
};

// Swaps `a` and `b`, both on one file system. On failure nothing changed; the
// text is diagnostic.
[[nodiscard]] base::Result<Exchange> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

} // namespace platform
