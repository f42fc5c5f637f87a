#pragma once

// The stored server outbound, written down once. A stored server carries a sing-box outbound that
// the share-link parser makes; the Xray and bridge builders, the session and probe documents and
// the support report read it back. Each member is declared here with its place in the object and
// whether it is a secret, so that a new member is named in one place and its secrecy is decided
// where it is named: the support report hides exactly the members marked secret below.
//
// The stored file may come from an older client, so readers still check every value they take.

#include "base/json.h"

#include <nlohmann/json.hpp>

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace transport::schema {

// The tag of every stored outbound, and of the bridge's outbound that takes a server's place; the
// route rules of the session and probe documents lead to it.
inline constexpr std::string_view TAG = "selected-app-vpn";

// Whether the support report hides the member's text.
enum class Secrecy { Public, Secret };

struct Member {
    std::string_view pointer; // JSON Pointer from the outbound's root
    Secrecy secrecy = Secrecy::Public;

    // The member's name inside the object that holds it.
    [[nodiscard]] constexpr std::string_view key() const { return pointer.substr(pointer.rfind('/') + 1); }
};

inline constexpr Member TYPE { "/type" };
inline constexpr Member TAG_MEMBER { "/tag" };
inline constexpr Member SERVER { "/server", Secrecy::Secret };
// A number; the support report hides it together with the server's address.
inline constexpr Member SERVER_PORT { "/server_port" };
inline constexpr Member UUID { "/uuid", Secrecy::Secret }; // VLESS
inline constexpr Member FLOW { "/flow" }; // VLESS, absent when the link names none
inline constexpr Member PASSWORD { "/password", Secrecy::Secret }; // Hysteria2
inline constexpr Member TLS_ENABLED { "/tls/enabled" };
inline constexpr Member TLS_SERVER_NAME { "/tls/server_name", Secrecy::Secret };
inline constexpr Member TLS_ALPN { "/tls/alpn" }; // VLESS over TLS, absent when the link names none
inline constexpr Member UTLS_ENABLED { "/tls/utls/enabled" };
inline constexpr Member UTLS_FINGERPRINT { "/tls/utls/fingerprint" };
inline constexpr Member REALITY_ENABLED { "/tls/reality/enabled" };
inline constexpr Member REALITY_PUBLIC_KEY { "/tls/reality/public_key", Secrecy::Secret };
inline constexpr Member REALITY_SHORT_ID { "/tls/reality/short_id", Secrecy::Secret };
inline constexpr Member TRANSPORT_TYPE { "/transport/type" }; // XHTTP only
inline constexpr Member TRANSPORT_PATH { "/transport/path", Secrecy::Secret };
inline constexpr Member TRANSPORT_HOST { "/transport/host", Secrecy::Secret };
inline constexpr Member TRANSPORT_MODE { "/transport/mode" };
inline constexpr Member TRANSPORT_EXTRA { "/transport/extra" }; // the validated XHTTP "extra" object
inline constexpr Member OBFS_TYPE { "/obfs/type" }; // Hysteria2 with obfuscation
inline constexpr Member OBFS_PASSWORD { "/obfs/password", Secrecy::Secret };

inline constexpr std::array MEMBERS = { TYPE, TAG_MEMBER, SERVER, SERVER_PORT, UUID, FLOW, PASSWORD, TLS_ENABLED,
    TLS_SERVER_NAME, TLS_ALPN, UTLS_ENABLED, UTLS_FINGERPRINT, REALITY_ENABLED, REALITY_PUBLIC_KEY, REALITY_SHORT_ID,
    TRANSPORT_TYPE, TRANSPORT_PATH, TRANSPORT_HOST, TRANSPORT_MODE, TRANSPORT_EXTRA, OBFS_TYPE, OBFS_PASSWORD };

// Values of TYPE and TRANSPORT_TYPE.
inline constexpr std::string_view TYPE_VLESS = "vless";
inline constexpr std::string_view TYPE_HYSTERIA2 = "hysteria2";
inline constexpr std::string_view TRANSPORT_XHTTP = "xhttp";

// The member's value, or nullptr when the outbound has none there.
template <class Json> Json* find(Json& outbound, Member member)
{
    return base::find_pointer(outbound, member.pointer);
}

// Sets the member, making the objects on its way.
inline void set(nlohmann::json& outbound, Member member, nlohmann::json value)
{
    outbound[nlohmann::json::json_pointer(std::string(member.pointer))] = std::move(value);
}

} // namespace transport::schema
