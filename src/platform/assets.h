#pragma once

// The page's files, stored Brotli-compressed in the executable at build time.

#include "platform/settings.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

struct EmbeddedAsset {
    std::string_view path; // "/index.html", "/assets/index-….js"
    std::span<const unsigned char> brotli;
    std::string_view mime;
};

// The generated table (see scripts/embed_assets.py).
std::span<const EmbeddedAsset> embedded_assets();

struct ServedAsset {
    std::string body; // decompressed
    std::string_view mime;
};

// Looks a request path up ("/" means "/index.html") and decompresses it.
// Unknown paths give nothing (the caller answers 404).
std::optional<ServedAsset> serve_asset(std::string_view request_path);

// What both backends answer a page request with: serve_asset, except that
// the document also carries the settings the page shows, as
// <meta name="tovalk-web-domain" content="…"> at the end of its head.
std::optional<ServedAsset> serve_page_file(std::string_view request_path, const Settings& settings);

} // namespace platform
