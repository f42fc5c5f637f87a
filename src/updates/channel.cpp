/*
 * Reads the update channel from the settings and decides whether a downloaded package may be
 * accepted. read_channel tells apart a channel that is not configured, one that is complete and
 * one that is broken. It keeps the key as text, so verify decodes it again on each call. verify
 * goes through the signature text, the key, the signature over the bytes and the version in the
 * trusted comment, and stops at the first failure.
 */
#include "updates/channel.h"

#include "base/ascii.h"
#include "base/base64.h"
#include "base/utf8.h"

namespace updates {

namespace {

// Base64 of UTF-8 text.
std::optional<std::string> decode_text(std::string_view base64)
{
    auto text = base::base64_decode(base64, base::Base64Variant::Standard);
    // Bytes that are not UTF-8 fail just like bad base64, so the Minisign parsers are given valid
    // text only.
    if (!text || !base::is_valid_utf8(*text))
        return std::nullopt;
    return text;
}

} // namespace

bool secure_url(const base::Url& url)
{
    return url.scheme() == "https" && url.host() && url.username().empty() && url.password().empty() && !url.fragment();
}

base::Result<std::optional<UpdateChannel>> read_channel(const platform::UpdaterSettings& settings)
{
    const std::string_view key = base::ascii::trim_whitespace(settings.pubkey);
    if (key.empty() && settings.endpoints.empty())
        return std::nullopt;

    UpdateChannel channel;
    // One bad endpoint refuses the whole channel instead of being skipped, and it is reported even
    // when the key is missing too.
    for (const auto& endpoint : settings.endpoints) {
        auto url = base::Url::parse(endpoint);
        if (!url || !secure_url(*url))
            return base::fail(base::ErrorKind::damaged, std::string(BAD_ENDPOINT_MESSAGE));
        channel.endpoints.push_back(std::move(*url));
    }
    // Both empty has returned above, so this is a half-filled channel: a key without endpoints or
    // endpoints without a key.
    if (channel.endpoints.empty() || key.empty())
        return base::fail(base::ErrorKind::unsupported, std::string(NOT_YET_MESSAGE));
    // The decoded key is dropped; the call only makes a malformed key fail now and not after a
    // whole download.
    TRY(decode_public_key(key));
    channel.pubkey = std::string(key);
    return channel;
}

base::Result<std::optional<UpdateChannel>> channel(const platform::AppHandle& app)
{
    return read_channel(app.settings().updater);
}

base::Result<base::MinisignPublicKey> decode_public_key(std::string_view text)
{
    const auto decoded = decode_text(text);
    if (!decoded)
        return base::fail(base::ErrorKind::damaged, std::string(BAD_KEY_MESSAGE));
    auto key = base::parse_minisign_public_key(*decoded);
    if (!key)
        return base::fail(base::ErrorKind::damaged, std::string(BAD_KEY_MESSAGE));
    return *key;
}

std::string release_comment(std::string_view version)
{
    // "1.4.0" gives "tovalk-vpn 1.4.0". verify compares the full string, so changing the prefix or
    // the space would refuse packages signed with the present form.
    return "tovalk-vpn " + std::string(version);
}

base::Result<void> verify(
    std::string_view bytes, std::string_view signature_text, std::string_view pubkey_text, std::string_view version)
{
    const auto decoded = decode_text(signature_text);
    if (!decoded)
        return base::fail(base::ErrorKind::damaged, std::string(UNREADABLE_SIGNATURE_MESSAGE));
    const auto signature = base::parse_minisign_signature(*decoded);
    if (!signature)
        return base::fail(base::ErrorKind::damaged, std::string(UNREADABLE_SIGNATURE_MESSAGE));
    const auto key = TRY(decode_public_key(pubkey_text));
    if (base::verify_minisign(bytes, *signature, key) != base::MinisignCheck::Valid)
        return base::fail(base::ErrorKind::damaged, std::string(BAD_SIGNATURE_MESSAGE));
    // The global signature has just vouched for the trusted comment.
    if (signature->trusted_comment != release_comment(version))
        return base::fail(base::ErrorKind::damaged, std::string(BAD_SIGNATURE_MESSAGE));
    return {};
}

} // namespace updates
