#include "app/preferences.h"

#include "base/json.h"
#include "base/private_file.h"
#include "base/read_file.h"
#include "platform/login_item.h"

namespace app {

namespace {

constexpr std::string_view SAVE_FAILED = "Не удалось сохранить настройки";
// Three booleans take some sixty bytes; a bigger file is not ours.
constexpr std::size_t MAX_FILE_BYTES = 64 * 1024;

bool member(const nlohmann::json& object, const char* key)
{
    auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

} // namespace

platform::OrderedJson Preferences::to_json() const
{
    platform::OrderedJson json = platform::OrderedJson::object();
    json["keepInTray"] = keep_in_tray;
    json["startAtLogin"] = start_at_login;
    json["connectAtStart"] = connect_at_start;
    return json;
}

std::string preferences_text(const Preferences& preferences)
{
    nlohmann::json json = { { "keep_in_tray", preferences.keep_in_tray },
        { "start_at_login", preferences.start_at_login }, { "connect_at_start", preferences.connect_at_start } };
    return base::dump_json_lossy(json) + "\n";
}

Preferences parse_preferences(std::string_view text)
{
    if (text.size() > MAX_FILE_BYTES)
        return {};
    auto json = base::parse_json(text);
    if (!json || !json->is_object())
        return {};
    return Preferences { member(*json, "keep_in_tray"), member(*json, "start_at_login"),
        member(*json, "connect_at_start") };
}

struct PreferenceStore::Shared {
    std::filesystem::path file;
    // Held while a change is written, so that two quick changes are stored
    // in the order they were made; get() never waits for a write.
    std::mutex write_mutex;
    mutable std::mutex mutex;
    Preferences current; // guarded by mutex
    bool start_connection_claimed = false; // guarded by mutex
};

PreferenceStore PreferenceStore::load(const std::filesystem::path& data_dir)
{
    PreferenceStore store;
    store.m_shared = std::make_shared<Shared>();
    store.m_shared->file = data_dir / PREFERENCES_FILE;
    if (auto text = base::read_whole_file(store.m_shared->file))
        store.m_shared->current = parse_preferences(*text);
    return store;
}

Preferences PreferenceStore::get() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->current;
}

base::Result<Preferences> PreferenceStore::set(const Preferences& next)
{
    std::lock_guard writing(m_shared->write_mutex);
    Preferences previous = get();
    if (next.start_at_login != previous.start_at_login)
        TRY(platform::set_start_at_login(next.start_at_login));
    if (auto written = base::write_private_file(m_shared->file, preferences_text(next)); !written) {
        // A best-effort undo: the failed save is what the user is told, and an
        // undo that fails too has nothing better to say.
        if (next.start_at_login != previous.start_at_login)
            (void)platform::set_start_at_login(previous.start_at_login);
        return base::fail_with(SAVE_FAILED, written.error());
    }
    std::lock_guard lock(m_shared->mutex);
    m_shared->current = next;
    return next;
}

bool PreferenceStore::claim_start_connection()
{
    std::lock_guard lock(m_shared->mutex);
    bool first = !m_shared->start_connection_claimed;
    m_shared->start_connection_claimed = true;
    return first && m_shared->current.connect_at_start;
}

} // namespace app
