#pragma once

// The user's three choices about how the application lives on the desktop,
// kept by the application itself (the status icon and the start-up need them
// before any page runs) in a small private file of the data folder,
// "preferences.json". All three are off until the user turns them on.

#include "base/result.h"
#include "platform/app.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

namespace app {

inline constexpr std::string_view PREFERENCES_FILE = "preferences.json";

struct Preferences {
    // "Оставаться в трее после закрытия окна"
    bool keep_in_tray = false;
    // "Запускать при входе в систему"
    bool start_at_login = false;
    // "Подключаться при запуске"
    bool connect_at_start = false;

    bool operator==(const Preferences&) const = default;

    // What the page receives: "keepInTray", "startAtLogin", "connectAtStart", in this order.
    platform::OrderedJson to_json() const;
};

// The stored file's text: {"connect_at_start":…,"keep_in_tray":…,"start_at_login":…}.
std::string preferences_text(const Preferences& preferences);
// Reads a stored file's text. Anything unreadable (not JSON, not an object, a
// member of another type) counts as not chosen: the default, member by member.
Preferences parse_preferences(std::string_view text);

// Managed state: the preferences as read at start-up, and their changes.
class PreferenceStore {
public:
    // Reads "preferences.json" in `data_dir`; a missing or unreadable file
    // gives the defaults.
    static PreferenceStore load(const std::filesystem::path& data_dir);

    Preferences get() const;
    // Applies a new set at once and stores it. Start at login is written or
    // removed first; when that or the file fails, the message comes back and
    // nothing has changed.
    [[nodiscard]] base::Result<Preferences> set(const Preferences& next);
    // True the first time it is asked in this process when "connect at
    // start" is on, false ever after: a start connects at most once, and a
    // failed connection is not tried again (nor by a reloaded page).
    bool claim_start_connection();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace app
