#pragma once

// The update channel: the endpoints to ask and the key that signs packages,
// as the application's settings state them.

#include "base/minisign.h"
#include "base/result.h"
#include "base/url/url.h"
#include "platform/app.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updates {

struct UpdateChannel {
    // In the configured order.
    std::vector<base::Url> endpoints;
    // The key text with surrounding white space removed.
    std::string pubkey;
};

// Nothing when no channel is configured (no key and no endpoint), the
// channel when it is complete and valid, else the message that says why not.
[[nodiscard]] base::Result<std::optional<UpdateChannel>> read_channel(const platform::UpdaterSettings& settings);
[[nodiscard]] base::Result<std::optional<UpdateChannel>> channel(const platform::AppHandle& app);

// HTTPS with a host, and no user name, password or fragment.
bool secure_url(const base::Url& url);

// The key text is base64 of a Minisign public-key text.
[[nodiscard]] base::Result<base::MinisignPublicKey> decode_public_key(std::string_view text);

// The trusted comment a release signs with: it names the version, so that a
// package signed for one release cannot be offered as another.
std::string release_comment(std::string_view version);

// Checks a package against the base64 of its Minisign signature text, made
// for the release `version` (its trusted comment is release_comment(version)).
[[nodiscard]] base::Result<void> verify(
    std::string_view bytes, std::string_view signature_text, std::string_view pubkey_text, std::string_view version);

inline constexpr std::string_view BAD_ENDPOINT_MESSAGE = "Некорректный адрес обновлений";
inline constexpr std::string_view NOT_YET_MESSAGE = "Канал обновлений пока недоступен";
inline constexpr std::string_view BAD_KEY_MESSAGE = "Некорректный ключ обновлений";
inline constexpr std::string_view UNREADABLE_SIGNATURE_MESSAGE = "Подпись обновления недействительна";
inline constexpr std::string_view BAD_SIGNATURE_MESSAGE = "Подпись обновления недействительна. Установка отменена.";

} // namespace updates
