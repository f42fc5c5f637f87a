#pragma once

// Minisign's public-key and signature texts, and the verification of a
// signed file by Minisign's rules. The texts are read here; the cryptography
// (Ed25519, BLAKE2b-512) is libsodium's.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// The 8 bytes that name a key, as stored in keys and signatures.
using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
    MinisignKeyId key_id {};
    std::array<std::uint8_t, 32> key {};
};

enum class MinisignAlgorithm {
    // "Ed": the signature is over the file's bytes themselves.
    Legacy,
    // "ED": the signature is over the file's BLAKE2b-512 digest.
    Prehashed,
};

struct MinisignSignature {
    MinisignAlgorithm algorithm = MinisignAlgorithm::Prehashed;
    MinisignKeyId key_id {};
    std::array<std::uint8_t, 64> signature {};
    // The text after "trusted comment: ", without the line end.
    std::string trusted_comment;
    // Signs `signature` followed by `trusted_comment`.
    std::array<std::uint8_t, 64> global_signature {};
};

// Reads a public-key text: an "untrusted comment: " line, then the base64 of
// "Ed", the key id and the 32-byte Ed25519 key; each line ends with a line
// feed (a carriage return before it is tolerated, and so is a missing final
// line feed). Anything else, also further lines, gives nullopt.
[[nodiscard]] std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// Reads a signature text: an "untrusted comment: " line, the base64 of the
// algorithm ("Ed" or "ED"), the key id and the 64-byte signature, a
// "trusted comment: " line and the base64 of the 64-byte global signature.
// Line ends as for keys; an empty line after the four is tolerated.
[[nodiscard]] std::optional<MinisignSignature> parse_minisign_signature(std::string_view text);

enum class MinisignCheck {
    Valid,
    // The signature was made by another key than the one given.
    KeyIdMismatch,
    // The signature does not hold over the bytes.
    BadSignature,
    // The signature holds, but the trusted comment was changed.
    BadGlobalSignature,
};

// Checks `bytes` against a parsed signature and key. Pre-hashed and legacy
// signatures are both accepted.
[[nodiscard]] MinisignCheck verify_minisign(
    std::string_view bytes, const MinisignSignature& signature, const MinisignPublicKey& key);

} // namespace base
