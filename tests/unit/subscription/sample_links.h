#pragma once

// Share links that the parser accepts, for tests to vary one parameter at a time.

#include <string>

namespace sample_links {

inline const std::string TEST_UUID = "b831381d-6324-4d53-ad4f-8cda48b30811";

// VLESS Reality over TCP with every parameter a provider usually writes.
inline std::string vless_reality(const std::string& extra_query = "", const std::string& fragment = "#Frankfurt")
{
    return "vless://" + TEST_UUID + "@de1.example.net:443?security=reality&sni=www.example.com&pbk=PUBKEY&sid=ab12"
        + extra_query + fragment;
}

// VLESS with TLS over XHTTP.
inline std::string vless_tls_xhttp(const std::string& extra_query = "")
{
    return "vless://" + TEST_UUID + "@cdn.example.net:8443?security=tls&type=xhttp&sni=cdn.example.net" + extra_query
        + "#XHTTP";
}

inline std::string hysteria2(const std::string& extra_query = "")
{
    return "hy2://secret@hy.example.net:8443/?sni=hy.example.net" + extra_query + "#Hy";
}

} // namespace sample_links
