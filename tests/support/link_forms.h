#pragma once

// Every form of share link the link parser accepts, for the tests that hand the documents built
// from them to the real cores: each server kind with and without each optional member, and each
// accepted value of the members that take a fixed set. The names say what the form varies.

#include <string>
#include <vector>

namespace link_forms {

struct Form {
    std::string name;
    std::string link;
};

// A REALITY key pair made by "xray x25519": the real Xray refuses a public key that is not one.
inline const std::string TEST_PUBLIC_KEY = "Oaniaa-nkEF-K-KNRJev20TzwjZupOpTxeho9949zmg";
inline const std::string TEST_UUID = "b831381d-6324-4d53-ad4f-8cda48b30811";

// Fingerprints that both cores' uTLS know.
inline const std::vector<std::string> FINGERPRINTS
    = { "chrome", "firefox", "safari", "ios", "android", "edge", "360", "qq", "random", "randomized" };

// Every value of every "extra" key at the edges of what the validator lets through, one key at a
// time, then all of them at once.
inline const std::vector<std::pair<std::string, std::string>> EXTRAS = {
    { "empty", "%7B%7D" },
    { "noSSEHeader", "%7B%22noSSEHeader%22%3Atrue%7D" },
    { "noGRPCHeader", "%7B%22noGRPCHeader%22%3Atrue%7D" },
    { "uplinkHTTPMethod-POST", "%7B%22uplinkHTTPMethod%22%3A%22POST%22%7D" },
    { "uplinkHTTPMethod-OPTIONS", "%7B%22uplinkHTTPMethod%22%3A%22OPTIONS%22%7D" },
    { "scMaxEachPostBytes-8193", "%7B%22scMaxEachPostBytes%22%3A8193%7D" },
    { "scMaxEachPostBytes-16000000", "%7B%22scMaxEachPostBytes%22%3A16000000%7D" },
    { "scMaxBufferedPosts-1", "%7B%22scMaxBufferedPosts%22%3A1%7D" },
    { "scMaxBufferedPosts-1024", "%7B%22scMaxBufferedPosts%22%3A1024%7D" },
    { "scMinPostsIntervalMs-0", "%7B%22scMinPostsIntervalMs%22%3A0%7D" },
    { "scMinPostsIntervalMs-60000", "%7B%22scMinPostsIntervalMs%22%3A60000%7D" },
    { "all",
        "%7B%22noSSEHeader%22%3Afalse%2C%22noGRPCHeader%22%3Afalse%2C%22uplinkHTTPMethod%22%3A%22POST%22"
        "%2C%22scMaxEachPostBytes%22%3A1000000%2C%22scMaxBufferedPosts%22%3A30%2C%22scMinPostsIntervalMs%22%3A30%7D" },
};

inline const std::vector<std::string> MODES = { "auto", "stream-one", "packet-up", "stream-up" };

// Every VLESS form, on `host` (a name or an IP literal) and `port`.
inline std::vector<Form> vless_forms(const std::string& host = "vpn.example.net", int port = 443)
{
    const std::string at = "vless://" + TEST_UUID + "@" + host + ":" + std::to_string(port) + "?";
    const std::string reality = "security=reality&sni=www.example.com&pbk=" + TEST_PUBLIC_KEY;
    const std::string tls = "security=tls&type=xhttp&sni=cdn.example.net";
    std::vector<Form> forms = {
        { "reality-tcp", at + reality + "&sid=ab12" },
        { "reality-tcp-no-sid", at + reality },
        { "reality-tcp-long-sid", at + reality + "&sid=0123456789abcdef" },
        { "reality-tcp-type-tcp", at + reality + "&type=tcp&sid=ab12" },
        { "reality-tcp-type-raw", at + reality + "&type=raw&sid=ab12" },
        { "reality-tcp-vision", at + reality + "&sid=ab12&flow=xtls-rprx-vision" },
        { "reality-tcp-checks-named", at + reality + "&encryption=none&insecure=0&allowInsecure=false" },
        { "reality-xhttp", at + reality + "&type=xhttp&sid=ab12" },
        { "reality-xhttp-path-host", at + reality + "&type=xhttp&path=%2Fstream%2Fv1&host=cdn.example.net" },
        { "tls-xhttp", at + tls },
        { "tls-xhttp-path-host", at + tls + "&path=%2Fapi&host=cdn.example.net" },
    };
    for (const auto& fp : FINGERPRINTS) {
        forms.push_back({ "reality-tcp-fp-" + fp, at + reality + "&sid=ab12&fp=" + fp });
        forms.push_back({ "reality-xhttp-fp-" + fp, at + reality + "&type=xhttp&fp=" + fp });
        forms.push_back({ "tls-xhttp-fp-" + fp, at + tls + "&fp=" + fp });
    }
    for (const auto& mode : MODES) {
        forms.push_back({ "reality-xhttp-mode-" + mode, at + reality + "&type=xhttp&mode=" + mode });
        forms.push_back({ "tls-xhttp-mode-" + mode, at + tls + "&mode=" + mode });
    }
    for (const auto& [alpn_name, alpn] :
        std::vector<std::pair<std::string, std::string>> { { "h2", "h2" }, { "http1", "http%2F1.1" }, { "h3", "h3" },
            { "h2-http1", "h2%2Chttp%2F1.1" }, { "all", "h3%2Ch2%2Chttp%2F1.1" } })
        forms.push_back({ "tls-xhttp-alpn-" + alpn_name, at + tls + "&alpn=" + alpn });
    for (const auto& [extra_name, extra] : EXTRAS) {
        forms.push_back({ "reality-xhttp-extra-" + extra_name, at + reality + "&type=xhttp&extra=" + extra });
        forms.push_back({ "tls-xhttp-extra-" + extra_name, at + tls + "&extra=" + extra });
    }
    return forms;
}

// Every Hysteria2 form, on `host` and `port` (none: the link names no port, 443 is used).
inline std::vector<Form> hysteria2_forms(const std::string& host = "hy.example.net", int port = 8443)
{
    const std::string hostport = host + ":" + std::to_string(port);
    return {
        { "hysteria2", "hy2://secret@" + hostport + "/?sni=hy.example.net" },
        { "hysteria2-no-port-no-sni", "hy2://secret@" + host + "/" },
        { "hysteria2-scheme-hysteria2", "hysteria2://secret@" + hostport + "/?sni=hy.example.net" },
        { "hysteria2-user-and-password", "hy2://user:pa%20ss@" + hostport + "/?sni=hy.example.net" },
        { "hysteria2-checks-named", "hy2://secret@" + hostport + "/?insecure=0&allowInsecure=false&mport=&pinSHA256=" },
        { "hysteria2-salamander",
            "hy2://secret@" + hostport + "/?sni=hy.example.net&obfs=salamander&obfs-password=pw" },
        { "hysteria2-salamander-only", "hy2://secret@" + hostport + "/?obfs=salamander&obfs-password=p%26w" },
    };
}

} // namespace link_forms
