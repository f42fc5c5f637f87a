#pragma once

// The stored outbound of a share link, made by the real link parser, for tests of what is built
// from stored servers.

#include "subscription/share_links.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace tests {

inline nlohmann::json stored_outbound(const std::string& link)
{
    auto server
        = link.starts_with("hy2://") ? subscription::parse_hysteria2(link, 0) : subscription::parse_vless(link, 0);
    if (!server)
        ADD_FAILURE() << link << ": " << server.error();
    return server ? server->outbound : nlohmann::json();
}

} // namespace tests
