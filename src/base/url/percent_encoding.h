#pragma once

// Percent-encoding and -decoding with the encode sets of the WHATWG URL Standard.

#include <string>
#include <string_view>

namespace base {

// Each set includes the ones listed before it, as the URL Standard defines them.
enum class EncodeSet {
    C0Control, // C0 controls and every byte above 0x7E
    Fragment, // + space " < > `
    Query, // C0 + space " # < >
    SpecialQuery, // Query + '
    Path, // Query + ? ^ ` { }
    Userinfo, // Path + / : ; = @ [ \ ] ^ |
    Component, // Userinfo + $ % & + ,
    FormUrlencoded, // Component + ! ' ( ) ~
};

[[nodiscard]] bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `bytes` to `out`, each byte of the set as "%XX" (upper-case hexadecimal). Non-ASCII
// input is expected as UTF-8, so this is the standard's "UTF-8 percent-encode".
void percent_encode_into(std::string& out, std::string_view bytes, EncodeSet set);
[[nodiscard]] std::string percent_encode(std::string_view bytes, EncodeSet set);

// Form data writes spaces as "+"; elsewhere "+" is itself.
enum class PlusSign { Keep, AsSpace };

// Decodes every "%" followed by two hexadecimal digits; any other "%" stays as it is. The result
// is raw bytes and need not be UTF-8. With PlusSign::AsSpace a literal "+" becomes a space while
// "%2B" still decodes to "+".
[[nodiscard]] std::string percent_decode(std::string_view text, PlusSign plus = PlusSign::Keep);

} // namespace base
