#pragma once

// Semantic Versioning 2.0.0: reading a version and comparing two by
// precedence. The updater offers a release only when its version has the
// higher precedence than the running one.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    // The dot-separated pre-release identifiers; empty for a release.
    std::vector<std::string> pre_release;
    // Build metadata, kept as written; it never takes part in precedence.
    std::string build;
};

// Reads the whole text as one version ("1.2.3", "1.0.0-rc.1+build.5").
// Leading zeros in numbers, empty identifiers, characters outside
// [0-9A-Za-z-] and numbers beyond 64 bits are refused.
[[nodiscard]] std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: major, minor and patch numerically; a pre-release is lower than
// its release; pre-release identifiers compare one by one, numbers
// numerically and below any alphanumeric identifier, which compare in ASCII
// order, and a longer list wins when all shared identifiers are equal.
// Build metadata is ignored, so two versions may be equivalent yet differ.
std::strong_ordering compare_precedence(const SemVer& left, const SemVer& right);

} // namespace base
