/*
 * Turns key and signature texts into fixed-size fields, then checks a file against them in two
 * steps. Both parsers split the text into lines, test the comment prefixes and decode base64 of an
 * exact length, so the copies at fixed offsets stay in bounds. Verification takes only parsed
 * values and reports the first check that fails.
 */
#include "base/minisign.h"

#include "base/base64.h"
#include "base/lines.h"
#include "base/sodium.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace base {

namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

// Decodes a base64 line that must hold exactly N bytes.
template <std::size_t N> std::optional<std::array<std::uint8_t, N>> decode_exact(std::string_view line)
{
    auto bytes = base64_decode(line, Base64Variant::Standard);
    if (!bytes || bytes->size() != N)
        return std::nullopt;
    std::array<std::uint8_t, N> out;
    std::memcpy(out.data(), bytes->data(), N);
    return out;
}

} // namespace

std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view text)
{
    const auto lines = base::split_lines(text);
    if (lines.size() != 2 || !lines[0].starts_with(UNTRUSTED_PREFIX))
        return std::nullopt;
    // 42 bytes are 2 of algorithm, 8 of key id and 32 of key, hence the offsets 2 and 10 below. A
    // key always carries "Ed", even when its signatures are "ED".
    const auto bytes = decode_exact<42>(lines[1]);
    if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return std::nullopt;
    MinisignPublicKey key;
    std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
    std::copy_n(bytes->begin() + 10, 32, key.key.begin());
    return key;
}

std::optional<MinisignSignature> parse_minisign_signature(std::string_view text)
{
    // Text ending in two line feeds yields a fifth, empty line, dropped here so that the count
    // below can stay exact.
    auto lines = base::split_lines(text);
    if (lines.size() == 5 && lines[4].empty())
        lines.pop_back();
    if (lines.size() != 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) || !lines[2].starts_with(TRUSTED_PREFIX))
        return std::nullopt;
    // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature.
    const auto head = decode_exact<74>(lines[1]);
    const auto global = decode_exact<64>(lines[3]);
    if (!head || !global || (*head)[0] != 'E')
        return std::nullopt;
    MinisignSignature signature;
    if ((*head)[1] == 'd')
        signature.algorithm = MinisignAlgorithm::Legacy;
    else if ((*head)[1] == 'D')
        signature.algorithm = MinisignAlgorithm::Prehashed;
    else
        return std::nullopt;
    std::copy_n(head->begin() + 2, 8, signature.key_id.begin());
    std::copy_n(head->begin() + 10, 64, signature.signature.begin());
    signature.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
    signature.global_signature = *global;
    return signature;
}

MinisignCheck verify_minisign(std::string_view bytes, const MinisignSignature& signature, const MinisignPublicKey& key)
{
    ensure_sodium();
    // Compared first so that a wrong key is told apart from altered bytes; a matching id proves
    // nothing by itself.
    if (signature.key_id != key.key_id)
        return MinisignCheck::KeyIdMismatch;

    int checked = -1;
    if (signature.algorithm == MinisignAlgorithm::Prehashed) {
        // The maximum size is 64 bytes, the BLAKE2b-512 length; another length would give a
        // different digest.
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest;
        crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
            bytes.size(), nullptr, 0);
        checked = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data());
    } else {
        checked = crypto_sign_verify_detached(signature.signature.data(),
            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), key.key.data());
    }
    if (checked != 0)
        return MinisignCheck::BadSignature;

    // The signed message is the 64 raw signature bytes followed directly by the comment, without
    // algorithm, key id or line end.
    std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data())
        != 0)
        return MinisignCheck::BadGlobalSignature;
    return MinisignCheck::Valid;
}

} // namespace base
