#include "targets/target_translation.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

// A small machine, made once and removed when the fuzzer exits: two applications and a program
// behind a link.
struct Machine {
    Machine()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tovalk-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        root = pattern;
        std::filesystem::create_directories(root / "Applications/Safari.app");
        std::filesystem::create_directories(root / "System/Applications/Calculator.app");
        std::filesystem::create_directories(root / "usr/local/bin");
        std::ofstream(root / "usr/local/bin/tool") << "#!/bin/sh\n";
        std::filesystem::create_symlink("tool", root / "usr/local/bin/link");
    }
    ~Machine()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::filesystem::path root;
};

const std::filesystem::path& machine()
{
    static const Machine made;
    return made.root;
}

} // namespace

// The selection as the page sends it, one target per line (the first byte picks the mode): no
// crash, and an accepted one gives only anchored patterns and well-formed bundle paths.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    using targets::RoutingMode;
    const RoutingMode mode = data[0] % 3 == 0 ? RoutingMode::System
        : data[0] % 3 == 1                    ? RoutingMode::Selected
                                              : RoutingMode::Bypass;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<std::string> targets;
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        targets.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    const auto patterns = targets::translate_targets(
        mode, targets, machine(), std::filesystem::path("/Applications/Tovalk VPN.app/Contents/MacOS/tovalk-vpn"));
    if (!patterns)
        return 0;
    for (const auto& pattern : patterns->process_patterns) {
        if (pattern.size() < 2 || !pattern.starts_with('^') || !pattern.ends_with('$'))
            std::abort();
    }
    for (const auto& path : patterns->application_paths) {
        if (!path.ends_with(".app") || path.find('\n') != std::string::npos)
            std::abort();
    }
    return 0;
}
